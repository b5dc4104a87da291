// WQLSelectStatement.cpp - compiles the parsed WQL tree against CIM names and
// evaluates it with three-valued logic.
#include "wbem/WQLSelectStatement.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/AsciiText.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMException.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMName.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMValue.h"
#include "wbem/detail/WQLAst.h"

namespace wbem
{
namespace
{
using base::Int128;

// The result of a condition. E_UNKNOWN comes from nulls and from values that cannot be compared;
// it passes through NOT unchanged, and only E_TRUE at the top of the tree selects an object.
enum Tri
{
    E_FALSE = 0,
    E_TRUE = 1,
    E_UNKNOWN = 2
};

// Marks the system names that are answered from the class of the object being tested instead of
// from a property.
enum Special
{
    E_PLAIN,
    E_CLASS,       // __class
    E_SUPERCLASS,  // __superclass
    E_THIS         // __this
};

// A literal with every reading of it prepared, or a property path.
struct Operand
{
    detail::WQLOperand::Kind kind = detail::WQLOperand::E_NULL;
    std::vector<CIMName> path;
    Special special = E_PLAIN;
    String text;  // string value, or the source text of a number
    // Also filled for booleans (1 or 0) and for strings that read as integers, so that
    // compareNumber needs no further conversion.
    Int128 integer = 0;
    double real = 0.0;
    bool boolean = false;
    // Readings of a string literal.
    bool strIsInt = false;
    bool strIsReal = false;
    // 1 for "true", 0 for "false" in any letter case, -1 for any other text.
    int strBool = -1;
    bool strIsDate = false;
    CIMDateTime strDate;
    bool strIsPath = false;
    CIMObjectPath strPath;
};

// A node of the compiled condition, which owns its children. AND and OR use left and right, NOT
// uses left alone, and the leaf kinds use the operands a and b.
struct Expr
{
    detail::WQLNode::Kind kind = detail::WQLNode::E_AND;
    detail::WQLCompare op = detail::WQLCompare::E_EQ;
    std::unique_ptr<Expr> left;
    std::unique_ptr<Expr> right;
    Operand a;
    Operand b;
};

// A string operand that reads as a whole integer (decimal or 0x hex,
// optional sign); the bound keeps any 64-bit property value comparable.
bool parseInteger(std::string_view s, Int128& out)
{
    constexpr Int128 BOUND = static_cast<Int128>(1) << 80;
    return base::parseInteger(s, -BOUND, BOUND, out);
}

// The whole text as a finite real written with digits.
bool parseReal(const char* s, double& out)
{
    if (*s == '\0') return false;
    // strtod also accepts "inf", "nan", hexadecimal and leading blanks; this filter turns them
    // away first.
    for (const char* p = s; *p; ++p)
    {
        char c = *p;
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'))
            return false;
    }
    errno = 0;
    char* end = nullptr;
    out = std::strtod(s, &end);
    // Each test rejects something different: end == s a text such as "-" with no number in it,
    // *end a leftover as in "1.2.3", ERANGE a value such as "1e999".
    return end != s && *end == '\0' && errno != ERANGE && std::isfinite(out);
}

// Works out every reading of a literal in advance, so that testing many instances against one
// statement does not parse the literal again. Which reading counts is decided later by the type of
// the value it meets.
Operand compileOperand(const detail::WQLOperand& o)
{
    Operand r;
    r.kind = o.kind;
    switch (o.kind)
    {
        case detail::WQLOperand::E_PROPERTY:
            for (const std::string& p : o.path) r.path.emplace_back(String(p.c_str()));
            // Only a path of one name can be special; in "A.__class" the last part is looked up as
            // an ordinary property.
            if (o.path.size() == 1)
            {
                const char* n = o.path[0].c_str();
                if (base::equalsIgnoreCase(n, "__class"))
                    r.special = E_CLASS;
                else if (base::equalsIgnoreCase(n, "__superclass"))
                    r.special = E_SUPERCLASS;
                else if (base::equalsIgnoreCase(n, "__this"))
                    r.special = E_THIS;
            }
            break;
        case detail::WQLOperand::E_STRING:
        {
            r.text = String(o.text.c_str());
            const char* s = o.text.c_str();
            r.strIsInt = parseInteger(s, r.integer);
            r.strIsReal = parseReal(s, r.real);
            // Needed for hexadecimal text: parseReal refuses "0x10", so real is taken from the
            // integer and becomes 16.0.
            if (r.strIsInt) r.real = static_cast<double>(r.integer);
            if (base::equalsIgnoreCase(s, "true"))
                r.strBool = 1;
            else if (base::equalsIgnoreCase(s, "false"))
                r.strBool = 0;
            // A CIM datetime is written in exactly 25 characters, so other lengths skip the
            // attempt. Text that CIMDateTime refuses with a CIMException simply keeps strIsDate
            // false and remains a plain string.
            if (o.text.size() == 25)
            {
                try
                {
                    r.strDate = CIMDateTime(r.text);
                    r.strIsDate = true;
                }
                catch (const CIMException&)
                {
                }
            }
            // A cheap filter before the path parser. A literal may hold several readings at once,
            // and a failed parse only leaves strIsPath false.
            if (o.text.find(':') != std::string::npos || o.text.find('.') != std::string::npos)
            {
                try
                {
                    r.strPath = CIMObjectPath::parse(r.text);
                    r.strIsPath = !r.strPath.isNull();
                }
                catch (const CIMException&)
                {
                }
            }
            break;
        }
        case detail::WQLOperand::E_INTEGER:
            r.text = String(o.text.c_str());
            // The unsigned field is widened separately, so that a literal above the sint64 range,
            // such as 18446744073709551615, keeps its value.
            r.integer = o.bigUnsigned ? static_cast<Int128>(o.uinteger) : o.integer;
            r.real = o.real;
            break;
        case detail::WQLOperand::E_REAL:
            r.text = String(o.text.c_str());
            r.real = o.real;
            break;
        case detail::WQLOperand::E_BOOLEAN:
            r.boolean = o.boolean;
            // The numeric forms let a boolean literal meet numbers: an integer property holding 1
            // equals TRUE.
            r.integer = o.boolean ? 1 : 0;
            r.real = o.boolean ? 1.0 : 0.0;
            r.text = o.boolean ? "TRUE" : "FALSE";
            break;
        case detail::WQLOperand::E_NULL:
            break;
    }
    return r;
}

// Copies the parsed tree recursively into Expr nodes, so the depth of the recursion is that of the
// condition.
std::unique_ptr<Expr> compile(const detail::WQLNode& n)
{
    auto e = std::make_unique<Expr>();
    e->kind = n.kind;
    e->op = n.op;
    if (n.left) e->left = compile(*n.left);
    if (n.right) e->right = compile(*n.right);
    // AND, OR and NOT have no operands of their own; their a and b stay at the defaults.
    if (n.kind == detail::WQLNode::E_COMPARE || n.kind == detail::WQLNode::E_LIKE ||
        n.kind == detail::WQLNode::E_IS_NULL || n.kind == detail::WQLNode::E_IS_NOT_NULL ||
        n.kind == detail::WQLNode::E_ISA)
    {
        e->a = compileOperand(n.lhs);
        e->b = compileOperand(n.rhs);
    }
    return e;
}

// Maps an ordering result (negative, zero, positive) to the operator's answer. With c = -1, "<",
// "<=" and "<>" hold. It never gives E_UNKNOWN, so callers must sort out incomparable values
// first.
Tri fromCompare(int c, detail::WQLCompare op)
{
    bool r = false;
    switch (op)
    {
        case detail::WQLCompare::E_EQ:
            r = c == 0;
            break;
        case detail::WQLCompare::E_NE:
            r = c != 0;
            break;
        case detail::WQLCompare::E_LT:
            r = c < 0;
            break;
        case detail::WQLCompare::E_GT:
            r = c > 0;
            break;
        case detail::WQLCompare::E_LE:
            r = c <= 0;
            break;
        case detail::WQLCompare::E_GE:
            r = c >= 0;
            break;
    }
    return r ? E_TRUE : E_FALSE;
}

// Needs only operator< of T and gives -1, 0 or 1 as fromCompare expects.
template <class T>
int cmp(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Widens any of the eight integer types to Int128, which holds the full sint64 and uint64 ranges
// together. For another type it returns false and leaves out untouched. Callers exclude nulls and
// arrays beforehand.
bool integerOf(const CIMValue& v, Int128& out)
{
    switch (v.getType())
    {
        case CIMDataType::UINT8:
        {
            UInt8 x;
            v.get(x);
            out = x;
            return true;
        }
        case CIMDataType::SINT8:
        {
            Int8 x;
            v.get(x);
            out = x;  // NOLINT(bugprone-signed-char-misuse): SINT8 is signed
            return true;
        }
        case CIMDataType::UINT16:
        {
            UInt16 x;
            v.get(x);
            out = x;
            return true;
        }
        case CIMDataType::SINT16:
        {
            Int16 x;
            v.get(x);
            out = x;
            return true;
        }
        case CIMDataType::UINT32:
        {
            UInt32 x;
            v.get(x);
            out = x;
            return true;
        }
        case CIMDataType::SINT32:
        {
            Int32 x;
            v.get(x);
            out = x;
            return true;
        }
        case CIMDataType::UINT64:
        {
            UInt64 x;
            v.get(x);
            out = x;
            return true;
        }
        case CIMDataType::SINT64:
        {
            Int64 x;
            v.get(x);
            out = x;
            return true;
        }
        default:
            return false;
    }
}

// Whatever is not REAL32 is read as Real64, so callers check for a real type first.
double realOf(const CIMValue& v)
{
    if (v.getType() == CIMDataType::REAL32)
    {
        Real32 x;
        v.get(x);
        return x;
    }
    Real64 x;
    v.get(x);
    return x;
}

// Compares a number (integer when isInt, else real) with a literal.
Tri compareNumber(bool isInt, Int128 vi, double vr, const Operand& lit, detail::WQLCompare op,
                  const CIMValue& v)
{
    using K = detail::WQLOperand;
    bool litInt = lit.kind == K::E_INTEGER || lit.kind == K::E_BOOLEAN ||
                  (lit.kind == K::E_STRING && lit.strIsInt);
    bool litReal = lit.kind == K::E_REAL || (lit.kind == K::E_STRING && lit.strIsReal);
    // Two integers are compared exactly. As doubles, 9007199254740993 and 9007199254740992 would
    // come out equal.
    if (litInt && isInt) return fromCompare(cmp(vi, lit.integer), op);
    // As soon as one side is a real, both are compared as doubles: the integer 5 against 5.5
    // becomes 5.0 < 5.5.
    if (litInt || litReal)
        return fromCompare(cmp(isInt ? static_cast<double>(vi) : vr, lit.real), op);
    // A quoted text with no numeric reading is compared with the number's text form, character by
    // character and ignoring case.
    if (lit.kind == K::E_STRING)
        return fromCompare(base::compareIgnoreCase(v.toString().view(), lit.text.view()), op);
    return E_UNKNOWN;
}

// Compares a property value with a prepared literal. The property's type picks the reading of the
// literal; where no reading fits, the answer is E_UNKNOWN rather than false, so that a NOT around
// the comparison does not turn it into a match.
Tri compareValue(const CIMValue& v, const Operand& lit, detail::WQLCompare op)
{
    using K = detail::WQLOperand;
    if (lit.kind == K::E_NULL)
    {
        // "= NULL" reads as IS NULL, "<> NULL" as IS NOT NULL.
        if (op == detail::WQLCompare::E_EQ) return v.isNull() ? E_TRUE : E_FALSE;
        if (op == detail::WQLCompare::E_NE) return v.isNull() ? E_FALSE : E_TRUE;
        // Ordering against NULL has no answer, whatever the property holds.
        return E_UNKNOWN;
    }
    // Must come after the NULL literal case, which does answer for null values. With P null, both
    // "P = 5" and "NOT P = 5" are unknown and select nothing.
    if (v.isNull() || v.isArray()) return E_UNKNOWN;
    Int128 vi = 0;
    switch (v.getType())
    {
        case CIMDataType::UINT8:
        case CIMDataType::SINT8:
        case CIMDataType::UINT16:
        case CIMDataType::SINT16:
        case CIMDataType::UINT32:
        case CIMDataType::SINT32:
        case CIMDataType::UINT64:
        case CIMDataType::SINT64:
            // The result can be ignored because the case labels above are exactly the types
            // integerOf accepts.
            integerOf(v, vi);
            return compareNumber(true, vi, 0.0, lit, op, v);
        case CIMDataType::REAL32:
        case CIMDataType::REAL64:
            return compareNumber(false, 0, realOf(v), lit, op, v);
        case CIMDataType::BOOLEAN:
        {
            bool b;
            v.get(b);
            // Keeps quoted text other than true and false as text. Otherwise "1" would reach
            // compareNumber with strIsInt set and equal a true value. A quoted "true" goes on to
            // compareNumber, has no numeric reading there and is compared as text too.
            if (lit.kind == K::E_STRING && lit.strBool < 0)
                return fromCompare(base::compareIgnoreCase(v.toString().view(), lit.text.view()),
                                   op);
            return compareNumber(true, b ? 1 : 0, 0.0, lit, op, v);
        }
        case CIMDataType::STRING:
        case CIMDataType::CHAR16:
        {
            String s;
            if (v.getType() == CIMDataType::STRING)
                v.get(s);
            else
                s = v.toString();
            switch (lit.kind)
            {
                case K::E_STRING:
                    return fromCompare(base::compareIgnoreCase(s.view(), lit.text.view()), op);
                case K::E_INTEGER:
                {
                    Int128 si;
                    // The string is tried as an integer, then as a real, then as text. Against the
                    // literal 16, "0x10" matches as an integer and "16.0" as a real, while "abc"
                    // is ordered by its characters against "16".
                    if (parseInteger(s.c_str(), si)) return fromCompare(cmp(si, lit.integer), op);
                    double sr;
                    if (parseReal(s.c_str(), sr)) return fromCompare(cmp(sr, lit.real), op);
                    return fromCompare(base::compareIgnoreCase(s.view(), lit.text.view()), op);
                }
                case K::E_REAL:
                {
                    double sr;
                    // Compares by value where possible, so "1.50" equals 1.5; other strings fall
                    // back to text.
                    if (parseReal(s.c_str(), sr)) return fromCompare(cmp(sr, lit.real), op);
                    return fromCompare(base::compareIgnoreCase(s.view(), lit.text.view()), op);
                }
                case K::E_BOOLEAN:
                    // Only the words true and false convert to a boolean; any other string, "1"
                    // included, gives E_UNKNOWN.
                    if (base::equalsIgnoreCase(s.c_str(), "true"))
                        return fromCompare(cmp(1, lit.boolean ? 1 : 0), op);
                    if (base::equalsIgnoreCase(s.c_str(), "false"))
                        return fromCompare(cmp(0, lit.boolean ? 1 : 0), op);
                    return E_UNKNOWN;
                default:
                    return E_UNKNOWN;
            }
        }
        case CIMDataType::DATETIME:
        {
            if (lit.kind != K::E_STRING) return E_UNKNOWN;
            CIMDateTime d;
            v.get(d);
            // A literal that read as a datetime is compared through CIMDateTime's own ordering,
            // any other one as text.
            if (lit.strIsDate) return fromCompare(cmp(d, lit.strDate), op);
            return fromCompare(base::compareIgnoreCase(d.toString().view(), lit.text.view()), op);
        }
        case CIMDataType::REFERENCE:
        {
            if (lit.kind != K::E_STRING) return E_UNKNOWN;
            CIMObjectPath p;
            v.get(p);
            // Equality is asked of operator== first, and operator< only decides the order of
            // unequal paths; cmp would infer equality from operator< alone.
            if (lit.strIsPath)
                return fromCompare(p == lit.strPath ? 0 : (p < lit.strPath ? -1 : 1), op);
            return fromCompare(base::compareIgnoreCase(p.toString().view(), lit.text.view()), op);
        }
        default:
            return E_UNKNOWN;
    }
}

// A value read from an instance, turned into a literal (for path-to-path
// comparisons).
Operand operandOf(const CIMValue& v)
{
    detail::WQLOperand o;
    Int128 i;
    if (v.isNull() || v.isArray())
    {
        o.kind = detail::WQLOperand::E_NULL;
        return compileOperand(o);
    }
    // Fills the operand directly from the Int128, so no digits are parsed back and the value stays
    // exact.
    if (integerOf(v, i))
    {
        Operand r;
        r.kind = detail::WQLOperand::E_INTEGER;
        r.integer = i;
        r.real = static_cast<double>(i);
        r.text = v.toString();
        return r;
    }
    switch (v.getType())
    {
        case CIMDataType::REAL32:
        case CIMDataType::REAL64:
        {
            Operand r;
            r.kind = detail::WQLOperand::E_REAL;
            r.real = realOf(v);
            r.text = v.toString();
            return r;
        }
        case CIMDataType::BOOLEAN:
        {
            bool b;
            v.get(b);
            o.kind = detail::WQLOperand::E_BOOLEAN;
            o.boolean = b;
            return compileOperand(o);
        }
        // The remaining types pass through compileOperand as quoted text and get the same readings
        // as a string literal: a string property holding "5" can equal an integer property holding
        // 5. This parsing is repeated at each evaluation.
        default:
            o.kind = detail::WQLOperand::E_STRING;
            o.text = v.toString().c_str();
            return compileOperand(o);
    }
}

// What one evaluation works on. evaluate sets inst and evaluateClass sets cls, never both; the
// pointers are borrowed and hold only for that call.
struct Context
{
    const CIMInstance* inst = nullptr;
    const CIMClass* cls = nullptr;
    const WQLSelectStatement::IsaFunction* isa = nullptr;

    // Reads cls without a check when inst is null, so one of the two must be set.
    String className() const { return inst ? inst->getClassName() : cls->getName(); }
};

// Fetches the value behind a property operand, whose path must hold at least one name. Anything
// that cannot be reached yields a null value, not an exception from this function, and the
// comparison then turns it into E_UNKNOWN.
CIMValue resolve(const Operand& o, const Context& ctx)
{
    switch (o.special)
    {
        case E_CLASS:
            return CIMValue(ctx.className());
        case E_SUPERCLASS:
            // evaluate leaves cls null, so for an instance __superclass is NULL; only
            // evaluateClass can answer it.
            return ctx.cls ? CIMValue(ctx.cls->getSuperClass()) : CIMValue(CIMNULL);
        // __this stands for the whole object and has no value of its own. ISA and the null tests
        // handle it before calling resolve.
        case E_THIS:
            return CIMValue(CIMNULL);
        case E_PLAIN:
            break;
    }
    // A class under test offers only the special names; its plain properties read as NULL.
    if (!ctx.inst) return CIMValue(CIMNULL);
    CIMValue v = ctx.inst->getPropertyValue(o.path[0]);
    // Descends one embedded instance for each further name. For "A.B.C", A and B must both hold
    // embedded instances, while C may have any type.
    for (std::size_t i = 1; i < o.path.size(); ++i)
    {
        if (v.isNull() || v.isArray() || v.getType() != CIMDataType::EMBEDDEDINSTANCE)
            return CIMValue(CIMNULL);
        CIMInstance inner;
        v.get(inner);
        v = inner.getPropertyValue(o.path[i]);
    }
    return v;
}

// Finds the class name of the left operand (the object itself, an embedded instance or class, or
// the class a reference names) and tests it against the name in b.
Tri isaOf(const Expr& e, const Context& ctx)
{
    String cls;
    if (e.a.special == E_THIS)
    {
        cls = ctx.className();
    }
    else
    {
        CIMValue v = resolve(e.a, ctx);
        if (v.isNull() || v.isArray()) return E_UNKNOWN;
        if (v.getType() == CIMDataType::EMBEDDEDINSTANCE)
        {
            CIMInstance inner;
            v.get(inner);
            cls = inner.getClassName();
        }
        else if (v.getType() == CIMDataType::EMBEDDEDCLASS)
        {
            CIMClass inner;
            v.get(inner);
            cls = inner.getName();
        }
        else if (v.getType() == CIMDataType::REFERENCE)
        {
            CIMObjectPath p;
            v.get(p);
            cls = p.getClassName();
        }
        else
        {
            return E_UNKNOWN;
        }
    }
    // An empty std::function would throw when called, hence the second test. Without a usable
    // callback only the same class name matches, ignoring case, and subclasses do not.
    if (ctx.isa && *ctx.isa) return (*ctx.isa)(cls, e.b.text) ? E_TRUE : E_FALSE;
    return cls.equalsIgnoreCase(e.b.text) ? E_TRUE : E_FALSE;
}

Tri eval(const Expr& e, const Context& ctx)
{
    using N = detail::WQLNode;
    switch (e.kind)
    {
        case N::E_AND:
        {
            Tri l = eval(*e.left, ctx);
            // A single false side decides an AND, so the right side is not evaluated.
            if (l == E_FALSE) return E_FALSE;
            Tri r = eval(*e.right, ctx);
            // False also wins over an unknown left side: unknown AND false is false, but unknown
            // AND true stays unknown.
            if (r == E_FALSE) return E_FALSE;
            return (l == E_TRUE && r == E_TRUE) ? E_TRUE : E_UNKNOWN;
        }
        case N::E_OR:
        {
            Tri l = eval(*e.left, ctx);
            // The mirror of AND: one true side decides, even beside an unknown one, and only two
            // false sides give false.
            if (l == E_TRUE) return E_TRUE;
            Tri r = eval(*e.right, ctx);
            if (r == E_TRUE) return E_TRUE;
            return (l == E_FALSE && r == E_FALSE) ? E_FALSE : E_UNKNOWN;
        }
        case N::E_NOT:
        {
            Tri x = eval(*e.left, ctx);
            return x == E_UNKNOWN ? E_UNKNOWN : (x == E_TRUE ? E_FALSE : E_TRUE);
        }
        case N::E_IS_NULL:
        case N::E_IS_NOT_NULL:
        {
            // __this is answered here because resolve would report it as null, although the object
            // under test exists.
            bool isNull = e.a.special == E_THIS ? false : resolve(e.a, ctx).isNull();
            // Flips the answer for IS NOT NULL. Unlike a comparison, a null test is always true or
            // false.
            return (isNull == (e.kind == N::E_IS_NULL)) ? E_TRUE : E_FALSE;
        }
        case N::E_ISA:
            return isaOf(e, ctx);
        case N::E_LIKE:
        {
            CIMValue v = resolve(e.a, ctx);
            if (v.isNull() || v.isArray()) return E_UNKNOWN;
            String s;
            if (v.getType() == CIMDataType::STRING)
                v.get(s);
            else
                s = v.toString();
            // Values that are not strings are matched by their text form. The explicit lengths
            // spare wqlLike from relying on a terminator.
            return detail::wqlLike(s.c_str(), s.length(), e.b.text.c_str(), e.b.text.length())
                       ? E_TRUE
                       : E_FALSE;
        }
        case N::E_COMPARE:
        {
            CIMValue v = resolve(e.a, ctx);
            if (e.b.kind == detail::WQLOperand::E_PROPERTY)
            {
                CIMValue w = resolve(e.b, ctx);
                // Has to precede operandOf, which would turn a null w into a NULL literal; "A = B"
                // with B null would then be read as "A IS NULL".
                if (v.isNull() || w.isNull()) return E_UNKNOWN;
                return compareValue(v, operandOf(w), e.op);
            }
            return compareValue(v, e.b, e.op);
        }
    }
    // Reached only for a node kind without a case above; it then selects nothing.
    return E_UNKNOWN;
}

}  // namespace

// The result of one parse, filled there and only read by the other methods. where stays null for a
// statement without a condition, which evaluate and evaluateClass take as accepting every non-null
// object.
struct WQLSelectStatement::Impl
{
    detail::WQLParsed parsed;
    std::unique_ptr<Expr> where;
    String queryText;
    String className;
    StringArray selectList;
    bool schema = false;
};

// Leaves m_impl empty. Such a statement answers the getters with false or empty values and matches
// nothing.
WQLSelectStatement::WQLSelectStatement() = default;

WQLSelectStatement WQLSelectStatement::parse(const String& query)
{
    auto impl = std::make_shared<Impl>();
    try
    {
        // The explicit length carries over the whole query, even past an embedded zero byte.
        impl->parsed = detail::parseWQL(std::string(query.c_str(), query.length()));
    }
    catch (const detail::WQLSyntaxError& e)
    {
        // Turns the parser's internal error into the CIM error callers expect, with the query text
        // added to the message.
        WBEM_THROWCIMMSG(CIMException::INVALID_QUERY,
                         String("Invalid WQL query: ") + e.what() + ": " + query);
    }
    impl->queryText = query;
    impl->className = String(impl->parsed.className.c_str());
    for (const std::string& p : impl->parsed.selectList)
        impl->selectList.push_back(String(p.c_str()));
    // Selecting from meta_class asks for classes rather than instances; isSchemaQuery reports this
    // so a caller can choose evaluateClass.
    impl->schema = base::equalsIgnoreCase(impl->parsed.className.c_str(), "meta_class");
    if (impl->parsed.where) impl->where = compile(*impl->parsed.where);
    WQLSelectStatement s;
    s.m_impl = std::move(impl);
    return s;
}

// Accepts "WQL" in any letter case and throws for every other name, the empty one included.
void WQLSelectStatement::checkQueryLanguage(const String& queryLanguage)
{
    if (!queryLanguage.equalsIgnoreCase("wql"))
        WBEM_THROWCIMMSG(CIMException::QUERY_LANGUAGE_NOT_SUPPORTED,
                         String("Query language not supported: ") + queryLanguage);
}

bool WQLSelectStatement::isDelete() const { return m_impl && m_impl->parsed.isDelete; }

bool WQLSelectStatement::isSchemaQuery() const { return m_impl && m_impl->schema; }

String WQLSelectStatement::getClassName() const { return m_impl ? m_impl->className : String(); }

bool WQLSelectStatement::isSelectAll() const { return m_impl && m_impl->parsed.selectAll; }

StringArray WQLSelectStatement::getSelectPropertyNames() const
{
    return m_impl ? m_impl->selectList : StringArray();
}

bool WQLSelectStatement::hasWhereClause() const { return m_impl && m_impl->where; }

bool WQLSelectStatement::evaluate(const CIMInstance& inst, const IsaFunction& isa) const
{
    if (!m_impl || inst.isNull()) return false;
    if (!m_impl->where) return true;
    Context ctx;
    ctx.inst = &inst;
    // Stores the address only, so isa has to live just as long as this call. An empty function is
    // allowed; isaOf tests for it.
    ctx.isa = &isa;
    // The third state ends here: unknown rejects the instance just as false does.
    return eval(*m_impl->where, ctx) == E_TRUE;
}

bool WQLSelectStatement::evaluateClass(const CIMClass& cls, const IsaFunction& isa) const
{
    if (!m_impl || cls.isNull()) return false;
    if (!m_impl->where) return true;
    Context ctx;
    // With inst left null, plain properties resolve to NULL, so useful conditions here rest on
    // __class, __superclass and __this.
    ctx.cls = &cls;
    ctx.isa = &isa;
    return eval(*m_impl->where, ctx) == E_TRUE;
}

CIMInstance WQLSelectStatement::project(const CIMInstance& inst) const
{
    // The tests run in this order because m_impl must be known to exist before its fields are
    // read. An instance that needs no narrowing is handed back without calling clone.
    if (!m_impl || m_impl->parsed.selectAll || inst.isNull()) return inst;
    return inst.clone(true, true, &m_impl->selectList);
}

// Rebuilds the query from the parsed tree, so spacing and letter case may differ from
// getQueryText, which returns the text as it was passed to parse.
String WQLSelectStatement::toString() const
{
    if (!m_impl) return String();
    return String(detail::formatWQL(m_impl->parsed).c_str());
}

String WQLSelectStatement::getQueryText() const { return m_impl ? m_impl->queryText : String(); }

}  // namespace wbem
