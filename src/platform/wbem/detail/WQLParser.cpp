// WQLParser.cpp - lexer, recursive-descent parser and printer of WQL.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "wbem/detail/WQLAst.h"

namespace wbem::detail
{
namespace
{

// Turns WQL text into a syntax tree, writes such trees back as text and matches LIKE patterns.
// parseWQL runs a Parser that pulls one token at a time from a Lexer over the caller's string.
// Each grammar method finds its first token in tok_ and leaves there the token after its
// construct. Precedence comes from the call order: parseOr, parseAnd, parseNot, then
// parsePredicate, with '(' leading back to parseOr. Every syntax error leaves through Lexer::fail
// as an exception, so the caller gets a whole tree or none. formatWQL and wqlLike keep no state
// between calls.
struct Token
{
    enum Kind
    {
        E_END,
        E_IDENT,
        E_STRING,
        E_NUMBER,
        E_SYMBOL
    };
    Kind kind = E_END;
    std::string text;  // identifier, decoded string, number text or symbol
    // Zero-based byte offset of the token's first byte; for E_END it is the length of the text.
    std::size_t pos = 0;
};

bool isIdentStart(char c)
{
    // Bytes from 0x80 up count as letters, so names in UTF-8 stay in one piece. The cast matters
    // where char is signed: such bytes would be negative and fail the test.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// kw must be upper case, because only the token's letters are folded: "Select" matches "SELECT". A
// quoted 'SELECT' does not, its kind being E_STRING.
bool keywordIs(const Token& t, const char* kw)
{
    if (t.kind != Token::E_IDENT) return false;
    std::size_t n = std::strlen(kw);
    // Equal length is required, so "ORDER" is not taken for "OR".
    if (t.text.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
    {
        char c = t.text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != kw[i]) return false;
    }
    return true;
}

// Holds a reference to the text, not a copy, so the string must outlive it. Tokens are handed out
// once, in order; there is no way to step back.
class Lexer
{
public:
    explicit Lexer(const std::string& s) : s_(s) {}

    // Being noreturn, it lets callers end a branch with it and return or assign nothing
    // afterwards.
    [[noreturn]] void fail(const std::string& what, std::size_t pos) const
    {
        // Positions are shown counting from 1: an error at the first byte reads "at position 1".
        throw WQLSyntaxError(what + " at position " + std::to_string(pos + 1));
    }

    Token next()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' ||
                                  s_[i_] == '\n' || s_[i_] == '\f' || s_[i_] == '\v'))
            ++i_;
        Token t;
        t.pos = i_;
        // At the end of the text this yields the default E_END, and does so again on every further
        // call.
        if (i_ >= s_.size()) return t;
        char c = s_[i_];
        if (isIdentStart(c))
        {
            std::size_t b = i_;
            while (i_ < s_.size() && isIdentChar(s_[i_])) ++i_;
            t.kind = Token::E_IDENT;
            t.text.assign(s_, b, i_ - b);
            return t;
        }
        if (c == '"' || c == '\'') return lexString(c, t);
        // A sign or a dot opens a number only when a digit follows. So ".5" is one number, while
        // the dot in "a.b" comes out as a symbol that separates path parts. A '-' without a digit
        // ends up as an unexpected character.
        if (isDigit(c) ||
            ((c == '-' || c == '+' || c == '.') && i_ + 1 < s_.size() && isDigit(s_[i_ + 1])))
        {
            return lexNumber(t);
        }
        t.kind = Token::E_SYMBOL;
        // Two-byte operators are tried before single bytes; otherwise "<=" would come out as "<"
        // and then "=".
        static const char* const two[] = {"<>", "!=", "<=", ">="};
        for (const char* op : two)
        {
            // compare clamps the length at the end of the text, so a '<' as the last byte is
            // compared alone and matches no pair.
            if (s_.compare(i_, 2, op) == 0)
            {
                t.text = op;
                i_ += 2;
                return t;
            }
        }
        if (std::strchr("*,()=<>;.", c) != nullptr)
        {
            t.text.assign(1, c);
            ++i_;
            return t;
        }
        fail(std::string("unexpected character '") + c + "'", i_);
    }

private:
    // Called with i_ on the opening quote. Only the same quote ends the literal, so 'say "hi"'
    // keeps its inner quotes. Doubling a quote does not escape it: 'a''b' is two string tokens.
    Token lexString(char quote, Token& t)
    {
        ++i_;
        t.kind = Token::E_STRING;
        while (true)
        {
            // Reports where the literal began, since the end of the text would not tell which
            // quote was left open.
            if (i_ >= s_.size()) fail("unterminated string literal", t.pos);
            char c = s_[i_++];
            if (c == quote) break;
            // The byte after a backslash is consumed here, before the loop can test it as a
            // closing quote: "a\"b" decodes to a"b.
            if (c == '\\')
            {
                if (i_ >= s_.size()) fail("unterminated string literal", t.pos);
                char e = s_[i_++];
                switch (e)
                {
                    case 'n':
                        t.text += '\n';
                        break;
                    case 't':
                        t.text += '\t';
                        break;
                    case 'r':
                        t.text += '\r';
                        break;
                    case 'b':
                        t.text += '\b';
                        break;
                    case 'f':
                        t.text += '\f';
                        break;
                    default:
                        t.text += e;
                        break;  // \" \' \\ and any other byte as itself
                }
                continue;
            }
            t.text += c;
        }
        return t;
    }

    // Only finds where the number ends and keeps its spelling, sign included; numberOperand
    // converts it later. On entry i_ is on a digit, or on a sign or dot with a digit behind it.
    Token lexNumber(Token& t)
    {
        std::size_t b = i_;
        if (s_[i_] == '-' || s_[i_] == '+') ++i_;
        if (s_.compare(i_, 2, "0x") == 0 || s_.compare(i_, 2, "0X") == 0)
        {
            i_ += 2;
            while (i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
        }
        else
        {
            while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
            if (i_ < s_.size() && s_[i_] == '.')
            {
                ++i_;
                while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
            }
            if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E'))
            {
                // Looks ahead with e and moves i_ only when the exponent has a digit. "2e+5" is
                // taken whole; "1e" leaves i_ on the 'e', which the check below rejects.
                std::size_t e = i_ + 1;
                if (e < s_.size() && (s_[e] == '-' || s_[e] == '+')) ++e;
                if (e < s_.size() && isDigit(s_[e]))
                {
                    i_ = e;
                    while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
                }
            }
        }
        // A letter, digit or underscore touching the number is an error, so "12abc" does not split
        // into 12 and a name.
        if (i_ < s_.size() && isIdentChar(s_[i_])) fail("malformed number", b);
        t.kind = Token::E_NUMBER;
        t.text.assign(s_, b, i_ - b);
        return t;
    }

    const std::string& s_;
    std::size_t i_ = 0;
};

class Parser
{
public:
    // Loads the first token, which every grammar method expects in tok_. A malformed first token
    // therefore throws from the constructor already.
    explicit Parser(const std::string& s) : lex_(s) { advance(); }

    WQLParsed parse()
    {
        WQLParsed out;
        if (tok_.kind == Token::E_END) lex_.fail("empty query", tok_.pos);
        if (keywordIs(tok_, "SELECT"))
        {
            advance();
            if (isSymbol("*"))
            {
                out.selectAll = true;
                advance();
            }
            else
            {
                while (true)
                {
                    // A name is required after each comma too, so "SELECT a, FROM C" fails here.
                    out.selectList.push_back(expectIdent("a property name or '*' after SELECT"));
                    if (!isSymbol(",")) break;
                    advance();
                }
            }
        }
        else if (keywordIs(tok_, "DELETE"))
        {
            out.isDelete = true;
            // A DELETE has no property list, so it counts as selecting everything; formatWQL looks
            // at isDelete first.
            out.selectAll = true;
            advance();
        }
        else
        {
            lex_.fail("expected SELECT or DELETE", tok_.pos);
        }
        if (!keywordIs(tok_, "FROM")) lex_.fail("expected FROM", tok_.pos);
        advance();
        out.className = expectIdent("a class name after FROM");
        if (keywordIs(tok_, "WHERE"))
        {
            advance();
            out.where = parseOr();
        }
        // One closing semicolon is accepted; a second one, like any other leftover token, fails in
        // the next check.
        if (isSymbol(";")) advance();
        if (tok_.kind != Token::E_END) lex_.fail("unexpected '" + tok_.text + "'", tok_.pos);
        return out;
    }

private:
    void advance() { tok_ = lex_.next(); }
    bool isSymbol(const char* s) const { return tok_.kind == Token::E_SYMBOL && tok_.text == s; }

    // These words cannot serve as class or property names, in any letter case. Only bare words are
    // affected, as keywordIs ignores quoted strings.
    static bool isReserved(const Token& t)
    {
        static const char* const kws[] = {"SELECT", "FROM", "WHERE", "AND", "OR",   "NOT",
                                          "LIKE",   "IS",   "NULL",  "ISA", "TRUE", "FALSE"};
        for (const char* k : kws)
            if (keywordIs(t, k)) return true;
        return false;
    }

    std::string expectIdent(const char* what)
    {
        if (tok_.kind != Token::E_IDENT || isReserved(tok_))
            lex_.fail(std::string("expected ") + what, tok_.pos);
        // Copied before advance, which overwrites tok_ with the next token.
        std::string s = tok_.text;
        advance();
        return s;
    }

    // A node over left (and right), refused when the tree would grow deeper
    // than WQL_MAX_DEPTH; pos is where the operator was written.
    std::unique_ptr<WQLNode> joined(WQLNode::Kind kind, std::unique_ptr<WQLNode> left,
                                    std::unique_ptr<WQLNode> right, std::size_t pos) const
    {
        auto n = std::make_unique<WQLNode>();
        n->kind = kind;
        // A comparison has height 1 and a missing right side counts 0. A chain grows to the left,
        // one level for each operator: 512 comparisons joined by AND reach height 512, and one
        // more is refused.
        n->height = 1 + std::max(left->height, right ? right->height : 0);
        if (n->height > WQL_MAX_DEPTH) tooDeep(pos);
        n->left = std::move(left);
        n->right = std::move(right);
        return n;
    }

    [[noreturn]] void tooDeep(std::size_t pos) const
    {
        lex_.fail("condition nested deeper than " + std::to_string(WQL_MAX_DEPTH) + " levels", pos);
    }

    // Builds left-associative nodes: "a=1 OR b=2 OR c=3" becomes an OR whose left side is the OR
    // of the first two.
    std::unique_ptr<WQLNode> parseOr()
    {
        auto left = parseAnd();
        while (keywordIs(tok_, "OR"))
        {
            // Saved before advance, so that a depth error points at the operator and not at its
            // right operand.
            const std::size_t pos = tok_.pos;
            advance();
            auto right = parseAnd();
            left = joined(WQLNode::E_OR, std::move(left), std::move(right), pos);
        }
        return left;
    }

    // Works as parseOr does, one level tighter: in "a=1 OR b=2 AND c=3" the AND node becomes the
    // right side of the OR.
    std::unique_ptr<WQLNode> parseAnd()
    {
        auto left = parseNot();
        while (keywordIs(tok_, "AND"))
        {
            const std::size_t pos = tok_.pos;
            advance();
            auto right = parseNot();
            left = joined(WQLNode::E_AND, std::move(left), std::move(right), pos);
        }
        return left;
    }

    // NOT and '(' are the parser's own recursion: each level is counted
    // before it recurses.
    std::unique_ptr<WQLNode> parseNot()
    {
        const bool isNot = keywordIs(tok_, "NOT");
        if (!isNot && !isSymbol("(")) return parsePredicate();
        const std::size_t pos = tok_.pos;
        // Checked while descending, because the height test in joined runs only once the inner
        // calls have returned, too late to bound the stack.
        if (nesting_ >= WQL_MAX_DEPTH) tooDeep(pos);
        ++nesting_;
        advance();
        std::unique_ptr<WQLNode> n;
        if (isNot)
        {
            // The operand is again parseNot, so NOT binds tighter than AND: "NOT a=1 AND b=2"
            // negates the first comparison only.
            n = joined(WQLNode::E_NOT, parseNot(), nullptr, pos);
        }
        else
        {
            // Parentheses leave no node of their own; the grouping lives in the shape of the tree,
            // and formatNode writes parentheses from it.
            n = parseOr();
            if (!isSymbol(")")) lex_.fail("expected ')'", tok_.pos);
            advance();
        }
        // Skipped when something inside throws, which does no harm: the exception ends the whole
        // parse.
        --nesting_;
        return n;
    }

    // Takes a literal or a dotted path and consumes it. A token that is neither, a reserved word
    // included, fails in expectIdent.
    WQLOperand parseOperand()
    {
        WQLOperand o;
        if (tok_.kind == Token::E_STRING)
        {
            o.kind = WQLOperand::E_STRING;
            o.text = tok_.text;
            advance();
            return o;
        }
        if (tok_.kind == Token::E_NUMBER)
        {
            o = numberOperand(tok_);
            advance();
            return o;
        }
        if (keywordIs(tok_, "TRUE") || keywordIs(tok_, "FALSE"))
        {
            o.kind = WQLOperand::E_BOOLEAN;
            o.boolean = keywordIs(tok_, "TRUE");
            o.integer = o.boolean ? 1 : 0;
            advance();
            return o;
        }
        if (keywordIs(tok_, "NULL"))
        {
            o.kind = WQLOperand::E_NULL;
            advance();
            return o;
        }
        // "SourceInstance.Name" gives the path {"SourceInstance", "Name"}. The parts are separate
        // tokens, so blanks around the dot are allowed.
        o.kind = WQLOperand::E_PROPERTY;
        o.path.push_back(expectIdent("a property name or a literal"));
        while (isSymbol("."))
        {
            advance();
            o.path.push_back(expectIdent("a property name after '.'"));
        }
        return o;
    }

    WQLOperand numberOperand(const Token& t)
    {
        WQLOperand o;
        o.text = t.text;
        const char* s = t.text.c_str();
        // 'e' is also a hexadecimal digit: without the test for 'x', "0x1E" would be read as a
        // real instead of 30.
        bool isReal = t.text.find_first_of(".eE") != std::string::npos &&
                      t.text.find_first_of("xX") == std::string::npos;
        // The strto functions set errno on failure but do not clear it on success, so an old
        // ERANGE would be mistaken for an error here.
        errno = 0;
        char* end = nullptr;
        if (isReal)
        {
            o.kind = WQLOperand::E_REAL;
            o.real = std::strtod(s, &end);
            if (errno == ERANGE) lex_.fail("real literal out of range", t.pos);
            return o;
        }
        o.kind = WQLOperand::E_INTEGER;
        bool negative = s[0] == '-';
        // The base is fixed at 10 or 16, not detected, so a leading zero does not mean octal:
        // "010" is ten.
        int base = t.text.find_first_of("xX") != std::string::npos ? 16 : 10;
        // Negative numbers go through the signed conversion, whose lower limit is INT64_MIN; the
        // others go through the unsigned one and reach up to UINT64_MAX.
        if (negative)
        {
            o.integer = std::strtoll(s, &end, base);
            if (errno == ERANGE) lex_.fail("integer literal out of range", t.pos);
            o.real = static_cast<double>(o.integer);
        }
        else
        {
            std::uint64_t u = std::strtoull(s[0] == '+' ? s + 1 : s, &end, base);
            if (errno == ERANGE || (end != nullptr && *end != '\0'))
                lex_.fail("integer literal out of range", t.pos);
            // 9223372036854775808, one above INT64_MAX, is stored in uinteger with bigUnsigned
            // set, and integer stays 0. Readers must test bigUnsigned before using integer.
            if (u > static_cast<std::uint64_t>(INT64_MAX))
            {
                o.bigUnsigned = true;
                o.uinteger = u;
            }
            else
            {
                o.integer = static_cast<std::int64_t>(u);
            }
            // A double is exact for whole numbers only up to 2^53, so this copy of a larger value
            // may be rounded.
            o.real = static_cast<double>(u);
        }
        return o;
    }

    // Mirrors the operator for swapped sides; it does not negate it. "5 < a" becomes "a > 5",
    // while = and <> read the same both ways.
    static WQLCompare flip(WQLCompare op)
    {
        switch (op)
        {
            case WQLCompare::E_LT:
                return WQLCompare::E_GT;
            case WQLCompare::E_GT:
                return WQLCompare::E_LT;
            case WQLCompare::E_LE:
                return WQLCompare::E_GE;
            case WQLCompare::E_GE:
                return WQLCompare::E_LE;
            default:
                return op;
        }
    }

    std::unique_ptr<WQLNode> parsePredicate()
    {
        // Start of the left operand, used for errors about that operand that are found only after
        // later tokens were read.
        std::size_t start = tok_.pos;
        auto n = std::make_unique<WQLNode>();
        n->lhs = parseOperand();
        if (keywordIs(tok_, "IS"))
        {
            advance();
            bool negate = false;
            if (keywordIs(tok_, "NOT"))
            {
                negate = true;
                advance();
            }
            if (!keywordIs(tok_, "NULL")) lex_.fail("expected NULL after IS", tok_.pos);
            advance();
            // The operand is parsed before the operator is known, so its kind can be checked only
            // now: "5 IS NULL" fails at the 5.
            if (n->lhs.kind != WQLOperand::E_PROPERTY) lex_.fail("IS NULL needs a property", start);
            n->kind = negate ? WQLNode::E_IS_NOT_NULL : WQLNode::E_IS_NULL;
            return n;
        }
        if (keywordIs(tok_, "ISA"))
        {
            advance();
            if (n->lhs.kind != WQLOperand::E_PROPERTY) lex_.fail("ISA needs a property", start);
            // The class may be a bare name or a quoted string; both are stored as E_STRING text,
            // so the two spellings give the same node.
            if (tok_.kind == Token::E_STRING || (tok_.kind == Token::E_IDENT && !isReserved(tok_)))
            {
                n->rhs.kind = WQLOperand::E_STRING;
                n->rhs.text = tok_.text;
                advance();
            }
            else
            {
                lex_.fail("expected a class name after ISA", tok_.pos);
            }
            n->kind = WQLNode::E_ISA;
            return n;
        }
        // After an operand NOT may only introduce LIKE; a NOT before the operand was already taken
        // by parseNot.
        bool notLike = false;
        if (keywordIs(tok_, "NOT"))
        {
            advance();
            if (!keywordIs(tok_, "LIKE")) lex_.fail("expected LIKE after NOT", tok_.pos);
            notLike = true;
        }
        if (keywordIs(tok_, "LIKE"))
        {
            advance();
            if (tok_.kind != Token::E_STRING) lex_.fail("expected a string after LIKE", tok_.pos);
            if (n->lhs.kind != WQLOperand::E_PROPERTY) lex_.fail("LIKE needs a property", start);
            n->kind = WQLNode::E_LIKE;
            n->rhs.kind = WQLOperand::E_STRING;
            n->rhs.text = tok_.text;
            advance();
            // There is no node kind for NOT LIKE: it becomes a NOT over the LIKE, adds a level
            // that joined checks, and is printed as "NOT a LIKE ...".
            if (notLike) return joined(WQLNode::E_NOT, std::move(n), nullptr, start);
            return n;
        }
        if (tok_.kind != Token::E_SYMBOL) lex_.fail("expected a comparison operator", tok_.pos);
        WQLCompare op;
        // A reference into tok_, so the operator must be settled before advance replaces the
        // token.
        const std::string& s = tok_.text;
        if (s == "=")
            op = WQLCompare::E_EQ;
        else if (s == "<>" || s == "!=")
            op = WQLCompare::E_NE;
        else if (s == "<")
            op = WQLCompare::E_LT;
        else if (s == ">")
            op = WQLCompare::E_GT;
        else if (s == "<=")
            op = WQLCompare::E_LE;
        else if (s == ">=")
            op = WQLCompare::E_GE;
        else
            lex_.fail("expected a comparison operator", tok_.pos);
        advance();
        n->kind = WQLNode::E_COMPARE;
        n->op = op;
        n->rhs = parseOperand();
        // Puts the property on the left, so a comparison node always has E_PROPERTY in lhs. With
        // properties on both sides the written order stays; two literals are refused.
        if (n->lhs.kind != WQLOperand::E_PROPERTY)
        {
            if (n->rhs.kind != WQLOperand::E_PROPERTY)
                lex_.fail("a comparison needs a property on one side", start);
            std::swap(n->lhs, n->rhs);
            n->op = flip(op);
        }
        return n;
    }

    Lexer lex_;
    Token tok_;
    int nesting_ = 0;  // NOT and '(' levels open
};

// Escapes just the quote and the backslash. Other bytes, line breaks included, go out as they are,
// and lexString reads them back unchanged.
void formatString(std::string& out, const std::string& s)
{
    out += '"';
    for (char c : s)
    {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

void formatOperand(std::string& out, const WQLOperand& o)
{
    switch (o.kind)
    {
        case WQLOperand::E_PROPERTY:
            for (std::size_t i = 0; i < o.path.size(); ++i)
            {
                if (i) out += '.';
                out += o.path[i];
            }
            break;
        case WQLOperand::E_STRING:
            formatString(out, o.text);
            break;
        case WQLOperand::E_INTEGER:
        case WQLOperand::E_REAL:
            // Prints the source spelling, so "0x1F" stays hexadecimal and no digits are lost by
            // going through a double.
            out += o.text;
            break;
        case WQLOperand::E_BOOLEAN:
            out += o.boolean ? "TRUE" : "FALSE";
            break;
        case WQLOperand::E_NULL:
            out += "NULL";
            break;
    }
}

void formatNode(std::string& out, const WQLNode& n)
{
    // Indexed by the value of WQLCompare, so the order here must follow that enum. An operator
    // written "!=" comes out as "<>".
    static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    switch (n.kind)
    {
        case WQLNode::E_AND:
        case WQLNode::E_OR:
            // Every AND and OR gets parentheses, so parsing the output gives the same tree: "a=1
            // AND b=2 OR c=3" prints as ((a = 1 AND b = 2) OR c = 3).
            out += '(';
            formatNode(out, *n.left);
            out += n.kind == WQLNode::E_AND ? " AND " : " OR ";
            formatNode(out, *n.right);
            out += ')';
            break;
        case WQLNode::E_NOT:
            // Needs no parentheses of its own: an AND or OR below brings them, and other operands
            // bind tighter than NOT.
            out += "NOT ";
            formatNode(out, *n.left);
            break;
        case WQLNode::E_COMPARE:
            formatOperand(out, n.lhs);
            out += ' ';
            out += ops[static_cast<int>(n.op)];
            out += ' ';
            formatOperand(out, n.rhs);
            break;
        case WQLNode::E_LIKE:
            formatOperand(out, n.lhs);
            out += " LIKE ";
            formatString(out, n.rhs.text);
            break;
        case WQLNode::E_IS_NULL:
        case WQLNode::E_IS_NOT_NULL:
            formatOperand(out, n.lhs);
            out += n.kind == WQLNode::E_IS_NULL ? " IS NULL" : " IS NOT NULL";
            break;
        case WQLNode::E_ISA:
            formatOperand(out, n.lhs);
            out += " ISA ";
            formatString(out, n.rhs.text);
            break;
    }
}

// Folds ASCII letters only and ignores the locale, so the bytes of multi-byte characters stay as
// they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

WQLParsed parseWQL(const std::string& text) { return Parser(text).parse(); }

std::string formatWQL(const WQLParsed& p)
{
    // "DELETE" has no trailing blank because " FROM " below brings one; after SELECT the list
    // stands between the two.
    std::string out = p.isDelete ? "DELETE" : "SELECT ";
    if (!p.isDelete)
    {
        if (p.selectAll)
        {
            out += '*';
        }
        else
        {
            for (std::size_t i = 0; i < p.selectList.size(); ++i)
            {
                if (i) out += ',';
                out += p.selectList[i];
            }
        }
    }
    out += " FROM ";
    out += p.className;
    if (p.where)
    {
        out += " WHERE ";
        formatNode(out, *p.where);
    }
    return out;
}

// The pattern must cover the whole text, not a part of it. Both lengths are explicit, so neither
// string needs a terminator.
bool wqlLike(const char* t, std::size_t tn, const char* p, std::size_t pn)
{
    // Iterative matcher with backtracking to the last '%'.
    std::size_t ti = 0, pi = 0, starP = std::string::npos, starT = 0;
    auto matchOne = [&](std::size_t& pAt, char c) -> bool
    {
        // Matches the single-character element at pAt against c; advances pAt past it.
        char pc = p[pAt];
        if (pc == '_')
        {
            // Takes one byte, so a character of two bytes in UTF-8 needs two underscores.
            ++pAt;
            return true;
        }
        if (pc == '[')
        {
            // Looks for the closing bracket first, since without one the '[' is compared
            // literally. A '^' in front, and a ']' directly after it or after the '[', do not
            // close the set.
            std::size_t close = pAt + 1;
            if (close < pn && p[close] == '^') ++close;
            if (close < pn && p[close] == ']') ++close;  // ']' first is a literal member
            while (close < pn && p[close] != ']') ++close;
            if (close < pn)
            {
                std::size_t k = pAt + 1;
                bool negate = false;
                if (p[k] == '^')
                {
                    negate = true;
                    ++k;
                }
                bool found = false;
                char lc = lower(c);
                for (; k < close; ++k)
                {
                    // A '-' forms a range only with a member on each side inside the brackets; in
                    // "[a-]" it stands for itself.
                    if (k + 2 < close && p[k + 1] == '-')
                    {
                        char lo = lower(p[k]), hi = lower(p[k + 2]);
                        if (lc >= lo && lc <= hi) found = true;
                        k += 2;
                    }
                    else if (lower(p[k]) == lc)
                    {
                        found = true;
                    }
                }
                // Moves past the set whether or not it matched; the caller keeps the new position
                // only on a match.
                pAt = close + 1;
                return found != negate;
            }
            // An unclosed '[' is an ordinary character.
        }
        ++pAt;
        return lower(pc) == lower(c);
    };
    while (ti < tn)
    {
        // Tested only at the start of a pattern element, so a '%' within brackets is an ordinary
        // member: "50[%]" matches the text "50%". The '%' takes nothing at first and grows on
        // later mismatches.
        if (pi < pn && p[pi] == '%')
        {
            starP = ++pi;
            starT = ti;
            continue;
        }
        // A copy, because matchOne moves it even when the byte does not match.
        std::size_t pAt = pi;
        if (pi < pn && matchOne(pAt, t[ti]))
        {
            pi = pAt;
            ++ti;
            continue;
        }
        if (starP == std::string::npos) return false;
        // Lets the last '%' take one more byte and retries from there. For "abcbd" against "a%bd",
        // 'b' matches but 'c' fails against 'd'; the '%' then grows over "bc", and "bd" matches
        // the rest. Earlier '%' need no retry, as the last one can absorb whatever they would.
        pi = starP;
        ti = ++starT;
    }
    while (pi < pn && p[pi] == '%') ++pi;
    // Pattern left over after trailing '%' means the text was too short. An empty text matches
    // only an empty pattern or one made of '%' alone.
    return pi == pn;
}

}  // namespace wbem::detail
