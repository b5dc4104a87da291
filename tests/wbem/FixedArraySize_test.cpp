// Fixed-size arrays down to one element: the size a class declares in MOF
// is kept by the compiler, written by the CIM-XML and MOF writers and read
// back; an array without a size stays unlimited.
#include <gtest/gtest.h>

#include <string>

#include "wbem/CIMClass.h"
#include "wbem/CIMXML.h"
#include "wbem/MOF.h"

TEST(FixedArraySize, OneElementTwoAndUnlimitedSurviveEveryForm)
{
    wbem::CIMInstanceArray insts;
    wbem::CIMClassArray classes;
    wbem::CIMQualifierTypeArray quals;
    wbem::MOF::compileMOF(
        "class TOVIK_Sized { [Key] string K; uint8 One[1]; uint8 Two[2]; "
        "uint8 Any[]; uint8 Single; };",
        wbem::CIMOMHandleIFCRef(), "root", insts, classes, quals);
    ASSERT_EQ(classes.size(), 1u);
    const wbem::CIMClass compiled = classes[0];
    const std::string xml = wbem::CIMXML::encodeClass(compiled).c_str();
    const wbem::CIMClass decoded = wbem::CIMXML::parseClass(wbem::String(xml));
    const std::string mof = compiled.toMOF().c_str();
    struct Case
    {
        const char* name;
        bool array;
        int size;           // 0: unlimited
        const char* inXML;  // the ARRAYSIZE attribute, or "" for none
        const char* inMOF;  // the declaration
    } cases[] = {
        {"One", true, 1, "ARRAYSIZE=\"1\"", "One[1]"},
        {"Two", true, 2, "ARRAYSIZE=\"2\"", "Two[2]"},
        {"Any", true, 0, "", "Any[]"},
        {"Single", false, -1, "", "Single;"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const wbem::CIMClass& cls : {compiled, decoded})
        {
            const wbem::CIMDataType t = cls.getProperty(c.name).getDataType();
            EXPECT_EQ(t.isArray(), c.array);
            EXPECT_EQ(t.getSize(), c.size);
        }
        const std::size_t at = xml.find(std::string("NAME=\"") + c.name + "\"");
        ASSERT_NE(at, std::string::npos) << xml;
        const std::string element = xml.substr(at, xml.find('>', at) - at);
        if (*c.inXML)
            EXPECT_NE(element.find(c.inXML), std::string::npos) << element;
        else
            EXPECT_EQ(element.find("ARRAYSIZE"), std::string::npos) << element;
        EXPECT_NE(mof.find(c.inMOF), std::string::npos) << mof;
    }
}
