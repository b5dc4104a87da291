// WQLAst.h - private syntax tree and parser of WQL statements.
//
// The parser works on plain bytes (std::string) and knows nothing of CIM
// objects; WQLSelectStatement wraps it and evaluates the tree over instances.
// parseWQL throws WQLSyntaxError with a message naming the offending position;
// the public wrapper turns it into a CIMException (CIM_ERR_INVALID_QUERY).
// A condition is at most WQL_MAX_DEPTH levels deep, counting every NOT,
// parenthesis, AND and OR on the way to a comparison: the parser, the
// printer, the evaluator and the tree's destructor recurse over its levels.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace wbem::detail
{

// A literal or a property path on one side of a comparison.
struct WQLOperand
{
    enum Kind
    {
        E_PROPERTY,
        E_STRING,
        E_INTEGER,
        E_REAL,
        E_BOOLEAN,
        E_NULL
    };
    Kind kind = E_NULL;
    std::vector<std::string> path;  // E_PROPERTY: "SourceInstance", "Name"
    std::string text;               // E_STRING value; source text of numbers
    std::int64_t integer = 0;       // E_INTEGER (and E_BOOLEAN as 0/1)
    bool bigUnsigned = false;       // E_INTEGER above INT64_MAX: value in uinteger
    std::uint64_t uinteger = 0;
    double real = 0.0;  // E_REAL, and E_INTEGER converted
    bool boolean = false;
};

enum class WQLCompare
{
    E_EQ,
    E_NE,
    E_LT,
    E_GT,
    E_LE,
    E_GE
};

inline constexpr int WQL_MAX_DEPTH = 512;

struct WQLNode
{
    enum Kind
    {
        E_AND,
        E_OR,
        E_NOT,
        E_COMPARE,
        E_LIKE,
        E_IS_NULL,
        E_IS_NOT_NULL,
        E_ISA
    };
    Kind kind = E_AND;
    WQLCompare op = WQLCompare::E_EQ;
    std::unique_ptr<WQLNode> left;   // E_AND, E_OR, E_NOT
    std::unique_ptr<WQLNode> right;  // E_AND, E_OR
    WQLOperand lhs;                  // leaves
    WQLOperand rhs;                  // leaves (E_IS_NULL: unused)
    int height = 1;                  // levels of this node and the deepest below it
};

struct WQLParsed
{
    bool isDelete = false;
    bool selectAll = false;
    std::vector<std::string> selectList;  // property names as written
    std::string className;
    std::unique_ptr<WQLNode> where;  // null without a WHERE clause
};

class WQLSyntaxError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Parses one statement: SELECT */list FROM class [WHERE cond] [;] or
// DELETE FROM class [WHERE cond] [;]. Throws WQLSyntaxError.
WQLParsed parseWQL(const std::string& text);

// Writes the tree back as WQL text (canonical spelling, string literals
// double-quoted with '"' and '\' escaped).
std::string formatWQL(const WQLParsed& parsed);

// LIKE matching: '%' any run, '_' one byte, '[abc]', '[a-z]', '[^x]' sets;
// letters compared without case.
bool wqlLike(const char* text, std::size_t textLen, const char* pattern, std::size_t patternLen);

}  // namespace wbem::detail
