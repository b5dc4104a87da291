/*
 * Checks how a filter instance becomes a FilterSpec through the static call
 * IndicationServer::readFilter, so no server object is made. Each row of a table builds a
 * CIM_IndicationFilter from the values it gives. It is read with root/filters as the filter's own
 * namespace, and then either the error code or the namespaces and the class named in the query are
 * compared.
 */
#include "cimom/detail/IndicationServer.h"

#include <gtest/gtest.h>

#include "CimomTestUtil.h"

using namespace wbem;
using namespace wbem::cimom_detail;

// What a filter instance asks for: the namespaces it watches (both source
// properties, else its own namespace) and its query; a filter the server
// cannot use is an error, never an empty watch.
TEST(IndicationServerSteps, ReadFilter)
{
    const struct
    {
        const char* query;
        const char* language;  // null: not given
        StringArray many;      // SourceNamespaces
        const char* one;       // SourceNamespace, null: not given
        StringArray watched;
        // A row with a nonzero code leaves watched empty, since no spec is compared after an
        // error.
        int code;  // 0: read
        const char* why;
    } cases[] = {
        {"SELECT * FROM CIM_InstCreation",
         "WQL",
         {},
         nullptr,
         {"root/filters"},
         0,
         "no source namespace: the filter's own"},
        {"SELECT * FROM CIM_InstCreation",
         nullptr,
         {},
         "root/a",
         {"root/a"},
         0,
         "one source namespace, no language given"},
        {"SELECT * FROM CIM_InstCreation",
         "wql",
         {"root/a", "root/b"},
         "root/c",
         {"root/a", "root/b", "root/c"},
         0,
         "both source properties"},
        {"SELECT * FROM CIM_InstCreation",
         "WQL",
         {},
         "",
         {"root/filters"},
         0,
         "an empty source namespace is none"},
        {"SELECT * FROM", "WQL", {}, nullptr, {}, CIMException::INVALID_QUERY, "no class"},
        {nullptr, "WQL", {}, nullptr, {}, CIMException::INVALID_QUERY, "no query"},
        {"SELECT * FROM CIM_InstCreation",
         "CQL",
         {},
         nullptr,
         {},
         CIMException::QUERY_LANGUAGE_NOT_SUPPORTED,
         "another language"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        CIMInstance filter("CIM_IndicationFilter");
        // A null pointer leaves the property off the instance, which differs from the row with an
        // empty SourceNamespace, where the property is there and holds "".
        if (c.query)
        {
            filter.setProperty("Query", CIMValue(String(c.query)));
        }
        if (c.language)
        {
            filter.setProperty("QueryLanguage", CIMValue(String(c.language)));
        }
        if (!c.many.empty())
        {
            filter.setProperty("SourceNamespaces", CIMValue(c.many));
        }
        if (c.one)
        {
            filter.setProperty("SourceNamespace", CIMValue(String(c.one)));
        }
        IndicationServer::FilterSpec spec;
        // cimErrorOf yields -1 when nothing is thrown, so a row with code 0 is checked against -1
        // further down.
        const int code = cimomtest::cimErrorOf(
            [&] { spec = IndicationServer::readFilter(filter, "root/filters"); });
        if (c.code != 0)
        {
            EXPECT_EQ(code, c.code);
            // When readFilter throws, the assignment to spec never happens, so there is nothing
            // more to look at.
            continue;
        }
        ASSERT_EQ(code, -1);
        EXPECT_EQ(spec.sourceNamespaces, c.watched);
        EXPECT_EQ(spec.statement.getClassName(), "CIM_InstCreation");
    }
}
