// ProviderInfo.h - what a provider tells the object manager it serves.
//
// The object manager asks each provider interface once, after loading the
// plug-in (getInstanceProviderInfo, getMethodProviderInfo, ...). A provider
// adds the classes it instruments; with no namespace given a class is
// served in every namespace.
//
//   void getInstanceProviderInfo(wbem::InstanceProviderInfo& info) override
//   {
//       info.addInstrumentedClass("TOVIK_DiskDrive");
//   }
//
// InstanceProviderInfo, MethodProviderInfo (optionally restricted to some
// methods), IndicationProviderInfo (indication classes, optionally with the
// classes whose changes they report), IndicationExportProviderInfo (handler
// classes). Value types; nothing throws except allocation.
// Thread-safety: value types.
#pragma once

#include "wbem/CIMFwd.h"
#include "wbem/Export.h"

namespace wbem
{
struct WBEM_API InstrumentedClassInfo
{
    String className;
    // Namespaces served; empty = every namespace.
    StringArray namespaces;
    // Method providers: methods served; empty = every method of the class.
    StringArray methods;
    // Indication providers: classes whose instances the indication is about
    // (lifecycle indications of polled classes); may be empty.
    StringArray classes;
};
using InstrumentedClassInfoArray = Array<InstrumentedClassInfo>;

class WBEM_API ProviderInfoBase
{
public:
    // Serves className in every namespace.
    void addInstrumentedClass(const String& className);
    // Serves className in the listed namespaces.
    void addInstrumentedClass(const String& className, const StringArray& namespaces);
    void addInstrumentedClass(const InstrumentedClassInfo& info);

    // In the order added.
    const InstrumentedClassInfoArray& getClassInfo() const { return m_classes; }

    // The plug-in name, set by the object manager ("wexsms_kovosmsinterface").
    const String& getProviderName() const { return m_providerName; }
    void setProviderName(const String& name) { m_providerName = name; }

private:
    InstrumentedClassInfoArray m_classes;
    String m_providerName;
};

class WBEM_API InstanceProviderInfo : public ProviderInfoBase
{
};

class WBEM_API MethodProviderInfo : public ProviderInfoBase
{
public:
    using ProviderInfoBase::addInstrumentedClass;
    // Serves only the listed methods of className (names compared without
    // case), in the listed namespaces (empty = every namespace).
    void addInstrumentedClass(const String& className, const StringArray& namespaces,
                              const StringArray& methods);
};

class WBEM_API IndicationProviderInfo : public ProviderInfoBase
{
public:
    using ProviderInfoBase::addInstrumentedClass;
    // The indication class indicationClassName, about instances of classes.
    void addInstrumentedClass(const String& indicationClassName, const StringArray& namespaces,
                              const StringArray& classes);
};

class WBEM_API IndicationExportProviderInfo : public ProviderInfoBase
{
};

}  // namespace wbem
