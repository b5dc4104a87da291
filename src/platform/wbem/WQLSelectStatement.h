// WQLSelectStatement.h - a parsed WQL statement and its evaluation over
// instances.
//
// Accepted statements (keywords in any letter case, a trailing ";" and
// blanks or line ends allowed):
//   SELECT * | Prop [, Prop ...] FROM Class [WHERE condition]
//   DELETE FROM Class [WHERE condition]
// Conditions: AND, OR, NOT, parentheses; comparisons = <> != < > <= >= between
// a property path and a literal (either side) or two property paths;
// Prop [NOT] LIKE "pattern" ('%' any run, '_' one character, [abc], [a-z],
// [^x]); Prop IS [NOT] NULL; Path ISA "Class" (or a bare class name).
// Literals: strings in single or double quotes with backslash escapes
// (\" \' \\ \n \t \r \b \f), integers (decimal, 0x hex, signed), reals
// (1.5, 2e3), TRUE, FALSE, NULL. A property path is a property name or a
// dotted path into embedded instances ("SourceInstance.Name").
// The schema form "SELECT * FROM meta_class WHERE __class = "X"" or
// "... WHERE __this ISA "X"" queries classes instead of instances
// (isSchemaQuery(), evaluateClass()).
//
// Evaluation (SQL three-valued logic): a comparison with a null or missing
// property is unknown, so "P <> TRUE" does not match an instance whose P is
// null; NOT unknown stays unknown; an instance matches when the condition is
// true. "P = NULL" is read as "P IS NULL" (and "<> NULL" as IS NOT NULL).
// Types are coerced: integers of any width, reals and number texts compare
// numerically; booleans compare with TRUE/FALSE, 0/1 and "true"/"false";
// datetimes compare as points in time when the literal is a datetime text;
// references compare as object paths. Strings (and LIKE) compare without
// regard to ASCII letter case, as site-written WQL expects. Array and
// embedded-instance values compare as unknown.
// Special names: "__class" is the class name of the instance (or class),
// "__superclass" the superclass name of a class, "__this" the object itself
// (for ISA). ISA asks the caller's IsaFunction whether a class is the named
// class or one of its subclasses (the class hierarchy lives in the object
// manager); without one it compares names without case.
//
//   wbem::WQLSelectStatement q = wbem::WQLSelectStatement::parse(
//       "select * from CCM_StateMessage where MessageSent = false");
//   q.getClassName();          // "CCM_StateMessage"
//   q.evaluate(instance);      // true when MessageSent is false
//
// Errors: parse() throws CIMException(INVALID_QUERY) with the reason and the
// 1-based position ("Invalid WQL query: expected FROM at position 10: ...").
// evaluate() never throws except allocation. Thread-safety: a parsed
// statement is immutable and may be evaluated from several threads at once;
// copies share the parsed tree.
#pragma once

#include <functional>
#include <memory>

#include "wbem/CIMFwd.h"
#include "wbem/Export.h"

namespace wbem
{
class WBEM_API WQLSelectStatement
{
public:
    // True when className is superClassName or one of its subclasses.
    using IsaFunction = std::function<bool(const String& className, const String& superClassName)>;

    // An empty statement: no class, matches nothing (isNull()).
    WQLSelectStatement();

    // Parses query; throws CIMException(INVALID_QUERY).
    static WQLSelectStatement parse(const String& query);

    // Throws CIMException(QUERY_LANGUAGE_NOT_SUPPORTED) unless queryLanguage
    // is "wql" in any letter case.
    static void checkQueryLanguage(const String& queryLanguage);

    [[nodiscard]] bool isNull() const { return !m_impl; }
    // A DELETE statement.
    [[nodiscard]] bool isDelete() const;
    // FROM meta_class (a query over classes).
    [[nodiscard]] bool isSchemaQuery() const;
    // The FROM class as written.
    String getClassName() const;
    // SELECT * (and every DELETE).
    [[nodiscard]] bool isSelectAll() const;
    // The select list as written; empty for SELECT *.
    StringArray getSelectPropertyNames() const;
    [[nodiscard]] bool hasWhereClause() const;

    // Whether inst satisfies the WHERE condition (true without one; false
    // for a null statement or a null instance).
    [[nodiscard]] bool evaluate(const CIMInstance& inst,
                                const IsaFunction& isa = IsaFunction()) const;
    // The same for a class of a schema query: __class, __superclass and
    // "__this ISA" are the class's; other names are unknown.
    [[nodiscard]] bool evaluateClass(const CIMClass& cls,
                                     const IsaFunction& isa = IsaFunction()) const;

    // inst limited to the select list, keys kept (inst itself for SELECT *).
    CIMInstance project(const CIMInstance& inst) const;

    // The statement in canonical spelling ("SELECT * FROM C WHERE (A = 1 AND
    // B <> "x")"), string literals double-quoted with '"' and '\' escaped.
    String toString() const;
    // The text it was parsed from.
    String getQueryText() const;

    struct Impl;

private:
    std::shared_ptr<const Impl> m_impl;
};

}  // namespace wbem
