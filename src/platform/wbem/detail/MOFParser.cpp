// MOFParser.cpp - lexer and recursive-descent parser of MOF text.
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/UTF8Utils.h"
#include "wbem/detail/MOFAst.h"

namespace wbem::detail
{
namespace
{

// The parser keeps one Tok and lets the lexer refill it. str is written for strings and character
// literals, ch for character literals; other kinds leave older content there, so check kind before
// reading them.
struct Tok
{
    enum Kind
    {
        E_END,
        E_IDENT,
        E_ALIAS,
        E_STRING,
        E_CHAR,
        E_NUMBER,
        E_SYMBOL,
        E_PRAGMA
    };
    Kind kind = E_END;
    // Points into the parsed text, not to a copy. For an alias it is moved past the '$', so text()
    // gives the bare name.
    const char* begin = nullptr;  // source text of identifiers, numbers, symbols
    std::size_t len = 0;
    std::string str;  // decoded E_STRING / E_CHAR
    std::uint32_t ch = 0;
    MOFPos pos;

    // The kind is tested first, so a string literal holding "{" does not pass for a brace, and the
    // null begin of a fresh token is not read.
    bool is(char c) const { return kind == E_SYMBOL && len == 1 && *begin == c; }
    // Only the source side is folded to lower case, so k must be given in lower case. The folding
    // is plain ASCII and does not depend on the locale.
    bool kw(const char* k) const
    {
        if (kind != E_IDENT) return false;
        std::size_t n = std::strlen(k);
        if (n != len) return false;
        for (std::size_t i = 0; i < n; ++i)
        {
            char c = begin[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != k[i]) return false;
        }
        return true;
    }
    std::string text() const { return std::string(begin, len); }
};

// Bytes from 0x80 up count as letters, so names in UTF-8 pass through whole. The cast is needed
// because char may be signed.
bool identStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
int hexVal(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// p_ is the next unread byte. line_ and lineStart_ change in newline() alone, so code that steps
// over a line feed must call it, or later positions will be off.
class Lexer
{
public:
    Lexer(const char* b, std::size_t n) : p_(b), end_(b + n), lineStart_(b) {}

    [[noreturn]] void fail(const std::string& msg, MOFPos pos) const
    {
        throw MOFSyntaxError(msg, pos);
    }

    // Columns count bytes from 1, so a tab is one column and a two-byte UTF-8 letter is two.
    MOFPos here() const { return MOFPos{line_, static_cast<int>(p_ - lineStart_) + 1}; }

    // Blanks go first, so that pos and begin mark the token itself. At the end of the text p_
    // stays put, and further calls keep giving E_END.
    void lex(Tok& t)
    {
        skipBlanks();
        t.pos = here();
        t.begin = p_;
        t.len = 0;
        if (p_ >= end_)
        {
            t.kind = Tok::E_END;
            return;
        }
        char c = *p_;
        if (identStart(c))
        {
            while (p_ < end_ && identChar(*p_)) ++p_;
            t.kind = Tok::E_IDENT;
            t.len = static_cast<std::size_t>(p_ - t.begin);
            return;
        }
        if (c == '"')
        {
            t.kind = Tok::E_STRING;
            t.str.clear();
            ++p_;
            readQuoted('"', t.str, t.pos);
            return;
        }
        if (c == '\'')
        {
            t.kind = Tok::E_CHAR;
            std::string s;
            ++p_;
            readQuoted('\'', s, t.pos);
            t.str = s;
            t.ch = decodeSingle(s, t.pos);
            return;
        }
        // A sign or dot starts a number when a digit follows, directly or after one more dot:
        // "-5", ".5" and "-.5" qualify. The spelling is judged later by numberValue().
        if (digit(c) || ((c == '-' || c == '+' || c == '.') && p_ + 1 < end_ &&
                         (digit(p_[1]) || (p_[1] == '.' && p_ + 2 < end_ && digit(p_[2])))))
        {
            lexNumber(t);
            return;
        }
        if (c == '$')
        {
            ++p_;
            const char* b = p_;
            while (p_ < end_ && identChar(*p_)) ++p_;
            if (p_ == b) fail("expected an alias name after '$'", t.pos);
            t.kind = Tok::E_ALIAS;
            // begin skips the '$' while pos still points at it, so messages show where the alias
            // starts.
            t.begin = b;
            t.len = static_cast<std::size_t>(p_ - b);
            return;
        }
        if (c == '#')
        {
            ++p_;
            const char* b = p_;
            while (p_ < end_ && identChar(*p_)) ++p_;
            // Checking the length first keeps strncasecmp from reading past the end of the text.
            if (p_ - b != 6 || strncasecmp(b, "pragma", 6) != 0) fail("expected #pragma", t.pos);
            t.kind = Tok::E_PRAGMA;
            t.len = static_cast<std::size_t>(p_ - t.begin);
            return;
        }
        if (std::strchr("{}()[];,:=", c) != nullptr)
        {
            ++p_;
            t.kind = Tok::E_SYMBOL;
            t.len = 1;
            return;
        }
        fail(std::string("unexpected character '") + c + "'", t.pos);
    }

private:
    // Call this while p_ is still on the line feed: the next line starts one byte further.
    void newline()
    {
        ++line_;
        lineStart_ = p_ + 1;
    }

    // Loops until a byte is neither blank nor comment. A "//" comment stops before its line feed,
    // which the next round then counts through newline().
    void skipBlanks()
    {
        while (p_ < end_)
        {
            char c = *p_;
            if (c == '\n')
            {
                newline();
                ++p_;
            }
            else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v')
            {
                ++p_;
            }
            else if (c == '/' && p_ + 1 < end_ && p_[1] == '/')
            {
                while (p_ < end_ && *p_ != '\n') ++p_;
            }
            else if (c == '/' && p_ + 1 < end_ && p_[1] == '*')
            {
                // Kept so that an unterminated comment is reported where it opens, not at the end
                // of the text.
                MOFPos start = here();
                p_ += 2;
                while (true)
                {
                    if (p_ + 1 >= end_) fail("unterminated comment", start);
                    if (*p_ == '*' && p_[1] == '/')
                    {
                        p_ += 2;
                        break;
                    }
                    if (*p_ == '\n') newline();
                    ++p_;
                }
            }
            else if (static_cast<unsigned char>(c) == 0xEF && end_ - p_ >= 3 &&
                     static_cast<unsigned char>(p_[1]) == 0xBB &&
                     static_cast<unsigned char>(p_[2]) == 0xBF)
            {
                // Accepted wherever blanks may stand, not just at the start. Left alone, its first
                // byte would begin an identifier.
                p_ += 3;  // UTF-8 byte order mark
            }
            else
            {
                break;
            }
        }
    }

    // The first c in [from, to), or to.
    static const char* findIn(const char* from, const char* to, char c)
    {
        const void* at = std::memchr(from, c, static_cast<std::size_t>(to - from));
        return at != nullptr ? static_cast<const char*>(at) : to;
    }

    // Enters with p_ just past the opening quote and leaves it just past the closing one. Decoded
    // text is appended to out, so the caller supplies an empty string. A missing end is reported
    // at start, a bad escape at its backslash.
    void readQuoted(char quote, std::string& out, MOFPos start)
    {
        while (true)
        {
            // Copy plain runs in one go (up to the quote, an escape or the
            // end of the line, whichever comes first).
            const char* run = p_;
            // Each search is bounded by the result of the one before, so stop ends up at the
            // earliest of the three. In ab\"c" the quote is found at offset 3, then the backslash
            // at 2: "ab" is copied, the escape adds a quote, and the next round copies "c".
            const char* stop = findIn(run, end_, quote);
            stop = findIn(run, stop, '\\');
            stop = findIn(run, stop, '\n');
            p_ = stop;
            out.append(run, static_cast<std::size_t>(p_ - run));
            // The end test comes first because *p_ may not be read there. A raw line feed cannot
            // be part of a literal; it has to be written as \n.
            if (p_ >= end_ || *p_ == '\n') fail("unterminated string literal", start);
            if (*p_ == quote)
            {
                ++p_;
                return;
            }
            MOFPos escapePos = here();
            ++p_;  // backslash
            if (p_ >= end_) fail("unterminated string literal", start);
            char e = *p_++;
            switch (e)
            {
                case 'b':
                    out += '\b';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case '"':
                    out += '"';
                    break;
                case '\'':
                    out += '\'';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case 'x':
                case 'X':
                {
                    // Takes one to four hex digits and stops at the first other character. \x41g
                    // gives "A" and then a plain "g"; \x00412 gives "A" and then "2".
                    std::uint32_t cp = 0;
                    int n = 0;
                    while (n < 4 && p_ < end_ && hexVal(*p_) >= 0)
                    {
                        cp = cp * 16 + static_cast<std::uint32_t>(hexVal(*p_++));
                        ++n;
                    }
                    if (n == 0) fail("expected hex digits after \\x", escapePos);
                    base::UTF8Utils::UCS4toUTF8(cp, out);  // a surrogate as U+FFFD
                    break;
                }
                default:
                    fail(std::string("invalid escape '\\") + e + "'", escapePos);
            }
        }
    }

    // Works on the UTF-8 that readQuoted() produced. The lead byte sets the expected length and
    // the masks strip the marker bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    std::uint32_t decodeSingle(const std::string& s, MOFPos pos)
    {
        if (s.empty()) fail("empty character literal", pos);
        auto u = static_cast<unsigned char>(s[0]);
        std::uint32_t cp = u;
        std::size_t n = 1;
        if (u >= 0xF0 && s.size() >= 4)
        {
            cp = ((u & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) |
                 (s[3] & 0x3Fu);
            n = 4;
        }
        else if (u >= 0xE0 && s.size() >= 3)
        {
            cp = ((u & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
            n = 3;
        }
        else if (u >= 0xC0 && s.size() >= 2)
        {
            cp = ((u & 0x1Fu) << 6) | (s[1] & 0x3Fu);
            n = 2;
        }
        // Whatever is left over after the first character makes the literal invalid: 'ab' has n =
        // 1 but size 2.
        if (n != s.size()) fail("character literal holds more than one character", pos);
        return cp;
    }

    // Takes the longest run that could belong to a number without judging it. "12abc" thus becomes
    // one token, which numberValue() rejects as a whole, instead of a number followed by a name.
    void lexNumber(Tok& t)
    {
        const char* b = p_;
        if (*p_ == '-' || *p_ == '+') ++p_;
        // In hex an 'e' is a digit, not an exponent, so "0x1E-5" ends before the '-', while "1E-5"
        // is a single token.
        bool hex = end_ - p_ > 1 && p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X');
        while (p_ < end_)
        {
            char c = *p_;
            // A name character, a decimal point, or the sign of an exponent.
            const bool exponentSign =
                (c == '-' || c == '+') && !hex && (p_[-1] == 'e' || p_[-1] == 'E');
            if (identChar(c) || c == '.' || exponentSign)
            {
                ++p_;
            }
            else
            {
                break;
            }
        }
        t.kind = Tok::E_NUMBER;
        t.begin = b;
        t.len = static_cast<std::size_t>(p_ - b);
    }

    const char* p_;
    const char* end_;
    const char* lineStart_;
    int line_ = 1;
};

}  // namespace

// Recursive descent with one token of lookahead. tok is the first token not yet used: a production
// method starts with tok on its first token and leaves it on the one that follows. numberValue()
// is the exception and leaves the advance to its caller.
struct MOFParser::Impl
{
    Impl(const char* b, std::size_t n) : lex(b, n) {}

    bool started = false;
    int instanceDepth = 0;  // instance values open around the current token

    Lexer lex;
    Tok tok;

    // Overwrites tok, so whatever is needed from the current token must be taken out before the
    // call.
    void advance() { lex.lex(tok); }
    [[noreturn]] void fail(const std::string& m) { lex.fail(m, tok.pos); }
    // Builds messages such as "expected ';', found 'foo'", placed at the current token. Literals
    // are named by kind alone, without their content.
    [[noreturn]] void expected(const char* what)
    {
        std::string got;
        switch (tok.kind)
        {
            case Tok::E_END:
                got = "end of text";
                break;
            case Tok::E_STRING:
                got = "a string";
                break;
            case Tok::E_CHAR:
                got = "a character literal";
                break;
            case Tok::E_ALIAS:
                got = "alias $" + tok.text();
                break;
            case Tok::E_PRAGMA:
                got = "#pragma";
                break;
            default:
                got = "'" + tok.text() + "'";
                break;
        }
        fail(std::string("expected ") + what + ", found " + got);
    }
    void expect(char c)
    {
        if (!tok.is(c))
        {
            const char s[] = {'\'', c, '\'', '\0'};
            expected(s);
        }
        advance();
    }
    // Keywords are ordinary identifiers to the lexer, so a word such as "class" is accepted here
    // as a name.
    std::string ident(const char* what)
    {
        if (tok.kind != Tok::E_IDENT) expected(what);
        std::string s = tok.text();
        advance();
        return s;
    }

    // Without a '[' it returns an empty list and leaves tok alone, so callers need not check
    // first. Once opened, the list needs at least one qualifier, and none may be missing after a
    // comma.
    std::vector<MOFQualifier> qualifierList()
    {
        std::vector<MOFQualifier> out;
        if (!tok.is('[')) return out;
        advance();
        while (true)
        {
            MOFQualifier q;
            q.pos = tok.pos;
            q.name = ident("a qualifier name");
            if (tok.is('('))
            {
                advance();
                q.hasValue = true;
                q.value = constantOrArray();
                expect(')');
            }
            else if (tok.is('{'))
            {
                // The '{' is not consumed here, because constantOrArray() needs it to recognise an
                // array.
                q.hasValue = true;
                q.value = constantOrArray();
            }
            if (tok.is(':'))
            {
                advance();
                // Flavors are separated by blanks, since a comma starts the next qualifier: "[A :
                // x y, B(5)]" gives A the flavors x and y.
                while (tok.kind == Tok::E_IDENT)
                {
                    q.flavors.push_back(tok.text());
                    advance();
                }
            }
            out.push_back(std::move(q));
            if (tok.is(','))
            {
                advance();
                continue;
            }
            expect(']');
            break;
        }
        return out;
    }

    // Reads the current E_NUMBER token but does not advance, so that a failure is still reported
    // at the number.
    void numberValue(MOFValue& v)
    {
        std::string s = tok.text();
        v.text = s;
        const char* c = s.c_str();
        bool neg = false;
        if (*c == '-' || *c == '+')
        {
            neg = *c == '-';
            ++c;
        }
        std::size_t n = std::strlen(c);
        // Hex is settled first because its digits include 'e' and 'b', which would otherwise mark
        // a real or a binary number. A bare "0x" is too short to count as hex and fails below as
        // malformed octal.
        bool isHex = n > 2 && c[0] == '0' && (c[1] == 'x' || c[1] == 'X');
        bool isReal = !isHex && std::strpbrk(c, ".eE") != nullptr;
        // The conversion functions set errno on a range error but do not clear it on success, so
        // an older value would look like a failure.
        errno = 0;
        char* end = nullptr;
        if (isReal)
        {
            v.kind = MOFValue::E_REAL;
            v.real = std::strtod(s.c_str(), &end);
            if (*end != '\0' || errno == ERANGE) fail("malformed real value '" + s + "'");
            return;
        }
        v.kind = MOFValue::E_INTEGER;
        v.negative = neg;
        int base = 10;
        std::string digits(c);
        if (isHex)
        {
            base = 16;
            digits = digits.substr(2);
        }
        else if (n > 1 && (c[n - 1] == 'b' || c[n - 1] == 'B'))
        {
            // Tested before the leading zero, so "0101b" is binary 5 and not octal.
            base = 2;
            digits.pop_back();
        }
        else if (n > 1 && c[0] == '0')
        {
            // "010" is 8, and "09" is malformed because the conversion stops at the 9. A lone "0"
            // stays decimal.
            base = 8;
        }
        if (digits.empty()) fail("malformed integer value '" + s + "'");
        // The sign is kept apart in v.negative, so both -9223372036854775808 and
        // 18446744073709551615 fit the unsigned magnitude. Whether a value suits its declared type
        // is not checked here.
        v.magnitude = std::strtoull(digits.c_str(), &end, base);
        if (*end != '\0') fail("malformed integer value '" + s + "'");
        if (errno == ERANGE) fail("integer value '" + s + "' out of range");
        v.real = neg ? -static_cast<double>(v.magnitude) : static_cast<double>(v.magnitude);
    }

    // constantValue, alias, embedded instance (no array).
    MOFValue scalar()
    {
        MOFValue v;
        v.pos = tok.pos;
        switch (tok.kind)
        {
            case Tok::E_STRING:
                v.kind = MOFValue::E_STRING;
                // The string can be moved out of tok because the lexer clears str before it reads
                // the next string literal.
                v.text = std::move(tok.str);
                advance();
                while (tok.kind == Tok::E_STRING)
                {  // adjacent literals concatenate
                    v.text += tok.str;
                    advance();
                }
                return v;
            case Tok::E_CHAR:
                v.kind = MOFValue::E_CHAR;
                v.character = tok.ch;
                v.text = tok.str;
                advance();
                return v;
            case Tok::E_NUMBER:
                numberValue(v);
                advance();
                return v;
            case Tok::E_ALIAS:
                v.kind = MOFValue::E_ALIAS;
                v.text = tok.text();
                advance();
                return v;
            // Other identifiers than these four keywords leave the switch and end in the error
            // below.
            case Tok::E_IDENT:
                if (tok.kw("true") || tok.kw("false"))
                {
                    v.kind = MOFValue::E_BOOLEAN;
                    v.boolean = tok.kw("true");
                    advance();
                    return v;
                }
                if (tok.kw("null"))
                {
                    v.kind = MOFValue::E_NULL;
                    advance();
                    return v;
                }
                if (tok.kw("instance"))
                {
                    // Tested before descending, which bounds the recursion. An instance that is a
                    // production of its own is not counted here: sixteen values may be open inside
                    // it, and a seventeenth fails.
                    if (instanceDepth >= MOF_MAX_INSTANCE_DEPTH)
                        fail("instance values nested deeper than " +
                             std::to_string(MOF_MAX_INSTANCE_DEPTH) + " levels");
                    v.kind = MOFValue::E_INSTANCE;
                    ++instanceDepth;
                    // No ';' is read, as it belongs to the statement around the value.
                    v.instance = instanceBody({}, false);
                    --instanceDepth;
                    return v;
                }
                break;
            default:
                break;
        }
        expected("a value");
    }

    // Elements are read with scalar(), so arrays do not nest directly: "{ {1}, 2 }" is an error.
    // An instance used as an element may hold arrays again.
    MOFValue constantOrArray()
    {
        if (!tok.is('{')) return scalar();
        MOFValue v;
        v.kind = MOFValue::E_ARRAY;
        v.pos = tok.pos;
        advance();
        // Empty braces give an E_ARRAY without elements, which is distinct from E_NULL. After a
        // comma a value is required, so "{1,}" fails.
        if (tok.is('}'))
        {
            advance();
            return v;
        }
        while (true)
        {
            v.elements.push_back(scalar());
            if (tok.is(','))
            {
                advance();
                continue;
            }
            expect('}');
            return v;
        }
    }

    // Call it after the name has been read, since the brackets follow it, as in "uint8 Data[4]".
    // "[]" leaves arraySize at -1; without a '[' the type is unchanged.
    void arraySuffix(MOFType& t)
    {
        if (!tok.is('[')) return;
        advance();
        t.isArray = true;
        if (tok.kind == Tok::E_NUMBER)
        {
            MOFValue n;
            numberValue(n);
            // The upper limit keeps the cast to int below lossless. The kind is checked too,
            // because a real number leaves the magnitude at 0.
            if (n.kind != MOFValue::E_INTEGER || n.negative || n.magnitude > 0x7fffffff)
                fail("array size must be a positive integer");
            t.arraySize = static_cast<int>(n.magnitude);
            advance();
        }
        expect(']');
    }

    // Reads "<type>" or "<Class> REF"; stays on the following name.
    MOFType dataType()
    {
        MOFType t;
        t.name = ident("a data type");
        if (tok.kw("ref"))
        {
            t.isRef = true;
            advance();
        }
        return t;
    }

    // Properties and methods both begin with qualifiers, type and name. These are read once, and
    // the token after the name decides: '(' makes it a method.
    void classFeature(MOFClassDecl& c)
    {
        std::vector<MOFQualifier> quals = qualifierList();
        MOFPos pos = tok.pos;
        MOFType type = dataType();
        std::string name = ident("a property or method name");
        if (tok.is('('))
        {
            MOFMethod m;
            m.qualifiers = std::move(quals);
            m.returnType = type;
            m.name = std::move(name);
            m.pos = pos;
            advance();
            if (!tok.is(')'))
            {
                while (true)
                {
                    MOFParameter p;
                    p.qualifiers = qualifierList();
                    p.pos = tok.pos;
                    p.type = dataType();
                    p.name = ident("a parameter name");
                    arraySuffix(p.type);
                    if (tok.is('='))
                    {  // a default on a parameter carries no meaning; skip it
                        advance();
                        // The value is discarded but must still be well formed, and reading it
                        // brings tok to the ',' or ')'.
                        constantOrArray();
                    }
                    m.parameters.push_back(std::move(p));
                    if (tok.is(','))
                    {
                        advance();
                        continue;
                    }
                    break;
                }
            }
            expect(')');
            expect(';');
            c.methods.push_back(std::move(m));
            return;
        }
        MOFProperty p;
        p.qualifiers = std::move(quals);
        p.type = type;
        p.name = std::move(name);
        p.pos = pos;
        arraySuffix(p.type);
        if (tok.is('='))
        {
            advance();
            p.hasDefault = true;
            p.defaultValue = constantOrArray();
        }
        expect(';');
        c.properties.push_back(std::move(p));
    }

    // The qualifiers stand before the keyword, so next() has already read them, and the keyword's
    // position, when it gets here.
    void classDecl(std::vector<MOFQualifier> quals, MOFPos pos, MOFClassDecl& c)
    {
        // The caller may pass the same production again; without the reset, the properties and
        // methods of the previous class would stay in the lists.
        c = MOFClassDecl();
        c.qualifiers = std::move(quals);
        c.pos = pos;
        advance();  // "class"
        c.name = ident("a class name");
        // The order is fixed, alias before superclass: "class A as $a : B { ... };".
        if (tok.kw("as"))
        {
            advance();
            if (tok.kind != Tok::E_ALIAS) expected("an alias ($name)");
            c.alias = tok.text();
            advance();
        }
        if (tok.is(':'))
        {
            advance();
            c.superClass = ident("a superclass name");
        }
        expect('{');
        while (!tok.is('}'))
        {
            // Names the missing brace; otherwise classFeature() would complain about a missing
            // data type.
            if (tok.kind == Tok::E_END) expected("'}'");
            classFeature(c);
        }
        advance();
        expect(';');
    }

    // At "instance"; reads "instance of C [as $a] { ... }" and, when
    // `terminated`, the closing ';'.
    std::shared_ptr<MOFInstanceDecl> instanceBody(std::vector<MOFQualifier> quals, bool terminated)
    {
        // A new object for each instance, so one that the caller kept from an earlier production
        // is not overwritten.
        auto inst = std::make_shared<MOFInstanceDecl>();
        inst->qualifiers = std::move(quals);
        inst->pos = tok.pos;
        advance();  // "instance"
        if (!tok.kw("of")) expected("'of' after 'instance'");
        advance();
        if (!tok.is('{'))  // "instance of {" is how an instance without class name prints
            inst->className = ident("a class name");
        if (tok.kw("as"))
        {
            advance();
            if (tok.kind != Tok::E_ALIAS) expected("an alias ($name)");
            inst->alias = tok.text();
            advance();
        }
        expect('{');
        while (!tok.is('}'))
        {
            if (tok.kind == Tok::E_END) expected("'}'");
            MOFPropertyValue pv;
            pv.qualifiers = qualifierList();
            pv.pos = tok.pos;
            pv.name = ident("a property name");
            expect('=');
            // The recursion closes here: the value may be another instance, which comes back to
            // this method through scalar().
            pv.value = constantOrArray();
            expect(';');
            inst->values.push_back(std::move(pv));
        }
        advance();
        if (terminated) expect(';');
        return inst;
    }

    // Reads for example "qualifier A : uint32 = 1, scope(x, y), flavor(z);". Default and clauses
    // are optional.
    void qualifierDecl(MOFQualifierDecl& q)
    {
        q = MOFQualifierDecl();
        q.pos = tok.pos;
        advance();  // "qualifier"
        q.name = ident("a qualifier name");
        expect(':');
        q.type = dataType();
        arraySuffix(q.type);
        if (tok.is('='))
        {
            advance();
            q.hasDefault = true;
            q.defaultValue = constantOrArray();
        }
        // The clauses may come in either order, and a repeated one adds to the same list.
        while (tok.is(','))
        {
            advance();
            // Remembered now because the advance below replaces the token, and the choice is
            // needed again for every name in the parentheses.
            bool isScope = tok.kw("scope");
            if (!isScope && !tok.kw("flavor")) expected("'scope' or 'flavor'");
            advance();
            expect('(');
            while (true)
            {
                std::string s = ident(isScope ? "a scope name" : "a flavor name");
                (isScope ? q.scopes : q.flavors).push_back(std::move(s));
                if (tok.is(','))
                {
                    advance();
                    continue;
                }
                break;
            }
            expect(')');
        }
        expect(';');
    }

    // The value is the first argument if that is a string, with adjacent literals joined. If the
    // first argument is anything else, the value stays empty.
    void pragma(MOFPragma& p)
    {
        p = MOFPragma();
        p.pos = tok.pos;
        advance();
        p.name = ident("a pragma name");
        if (tok.is('('))
        {
            advance();
            bool first = true;
            while (!tok.is(')'))
            {
                // This check ends the loop on unclosed text: at the end, advance() yields E_END
                // again and again, and a ')' would not come.
                if (tok.kind == Tok::E_END) expected("')'");
                if (first && tok.kind == Tok::E_STRING)
                {
                    p.value = tok.str;
                    advance();
                    while (tok.kind == Tok::E_STRING)
                    {
                        p.value += tok.str;
                        advance();
                    }
                }
                else
                {
                    advance();  // further arguments (flags) are not used
                }
                first = false;
            }
            advance();
        }
        if (tok.is(';')) advance();
    }

    // Sets out.kind and fills the matching member; the others keep what earlier calls left in
    // them. The content of out counts only when true is returned.
    bool next(MOFProduction& out)
    {
        if (!started)
        {  // the first token is read here so that its errors reach the caller of next()
            started = true;
            advance();
        }
        while (tok.is(';')) advance();  // stray separators
        if (tok.kind == Tok::E_END) return false;
        if (tok.kind == Tok::E_PRAGMA)
        {
            out.kind = MOFProduction::E_PRAGMA;
            pragma(out.pragma);
            return true;
        }
        // Comes before qualifierList() because a qualifier declaration takes no list in front.
        // With one, it ends in the error below.
        if (tok.kw("qualifier"))
        {
            out.kind = MOFProduction::E_QUALIFIER_DECL;
            qualifierDecl(out.qualifierDecl);
            return true;
        }
        std::vector<MOFQualifier> quals = qualifierList();
        // Taken after the qualifier list, so a class or instance is located at its keyword and not
        // at the '['.
        MOFPos pos = tok.pos;
        if (tok.kw("class"))
        {
            out.kind = MOFProduction::E_CLASS;
            classDecl(std::move(quals), pos, out.classDecl);
            return true;
        }
        if (tok.kw("instance"))
        {
            out.kind = MOFProduction::E_INSTANCE;
            out.instanceDecl = instanceBody(std::move(quals), true);
            return true;
        }
        expected("'class', 'instance of', 'qualifier' or '#pragma'");
    }
};

MOFParser::MOFParser(const char* text, std::size_t length)
    : impl_(std::make_unique<Impl>(text, length))
{
}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header just
// declares that type.
MOFParser::~MOFParser() = default;
bool MOFParser::next(MOFProduction& out) { return impl_->next(out); }

}  // namespace wbem::detail
