// MOFAst.h - private syntax tree and parser of MOF text.
//
// The parser works on plain bytes and yields one production at a time
// (class, instance, qualifier declaration, pragma); the compiler (MOF.cpp)
// turns each into CIM objects. Errors are MOFSyntaxError with the 1-based line
// and column of the offending token.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace wbem::detail
{

struct MOFPos
{
    int line = 1;
    int column = 1;
};

class MOFSyntaxError : public std::runtime_error
{
public:
    MOFSyntaxError(const std::string& msg, MOFPos pos) : std::runtime_error(msg), pos_(pos) {}
    MOFPos pos() const { return pos_; }

private:
    MOFPos pos_;
};

struct MOFInstanceDecl;

// A constant as written; typed later against the declared type.
struct MOFValue
{
    enum Kind
    {
        E_NULL,
        E_STRING,
        E_CHAR,
        E_INTEGER,
        E_REAL,
        E_BOOLEAN,
        E_ALIAS,
        E_ARRAY,
        E_INSTANCE
    };
    Kind kind = E_NULL;
    std::string text;             // string value (escapes decoded), alias name, number text
    std::uint64_t magnitude = 0;  // E_INTEGER: absolute value
    bool negative = false;        // E_INTEGER: written with '-'
    double real = 0.0;            // E_REAL (and E_INTEGER as double)
    bool boolean = false;
    std::uint32_t character = 0;                // E_CHAR: code point
    std::vector<MOFValue> elements;             // E_ARRAY
    std::shared_ptr<MOFInstanceDecl> instance;  // E_INSTANCE
    MOFPos pos;
};

struct MOFQualifier
{
    std::string name;
    bool hasValue = false;
    MOFValue value;
    std::vector<std::string> flavors;
    MOFPos pos;
};

// Data type of a property, parameter, method or qualifier declaration.
struct MOFType
{
    std::string name;      // "string", "uint32", ...; for a reference the class name
    bool isRef = false;    // "<Class> REF"
    bool isArray = false;  // "[]" or "[n]"
    int arraySize = -1;    // n of "[n]"
};

struct MOFProperty
{
    std::vector<MOFQualifier> qualifiers;
    MOFType type;
    std::string name;
    bool hasDefault = false;
    MOFValue defaultValue;
    MOFPos pos;
};

struct MOFParameter
{
    std::vector<MOFQualifier> qualifiers;
    MOFType type;
    std::string name;
    MOFPos pos;
};

struct MOFMethod
{
    std::vector<MOFQualifier> qualifiers;
    MOFType returnType;
    std::string name;
    std::vector<MOFParameter> parameters;
    MOFPos pos;
};

struct MOFClassDecl
{
    std::vector<MOFQualifier> qualifiers;
    std::string name;
    std::string alias;
    std::string superClass;
    std::vector<MOFProperty> properties;
    std::vector<MOFMethod> methods;
    MOFPos pos;
};

struct MOFPropertyValue
{
    std::vector<MOFQualifier> qualifiers;
    std::string name;
    MOFValue value;
    MOFPos pos;
};

struct MOFInstanceDecl
{
    std::vector<MOFQualifier> qualifiers;
    std::string className;
    std::string alias;
    std::vector<MOFPropertyValue> values;
    MOFPos pos;
};

struct MOFQualifierDecl
{
    std::string name;
    MOFType type;
    bool hasDefault = false;
    MOFValue defaultValue;
    std::vector<std::string> scopes;
    std::vector<std::string> flavors;
    MOFPos pos;
};

struct MOFPragma
{
    std::string name;
    std::string value;
    MOFPos pos;
};

struct MOFProduction
{
    enum Kind
    {
        E_CLASS,
        E_INSTANCE,
        E_QUALIFIER_DECL,
        E_PRAGMA
    };
    Kind kind = E_PRAGMA;
    MOFClassDecl classDecl;
    std::shared_ptr<MOFInstanceDecl> instanceDecl;
    MOFQualifierDecl qualifierDecl;
    MOFPragma pragma;
};

// Instance values nest at most this deep ("instance of A { P = instance of B
// { ... }; }" is two levels): the parser, the compiler and the objects it
// builds recurse over the levels.
inline constexpr int MOF_MAX_INSTANCE_DEPTH = 16;

// Pulls productions from a MOF text. The text must outlive the parser.
class MOFParser
{
public:
    MOFParser(const char* text, std::size_t length);
    ~MOFParser();
    MOFParser(const MOFParser&) = delete;
    MOFParser& operator=(const MOFParser&) = delete;

    // Fills `out` with the next production; false at the end of the text.
    // Throws MOFSyntaxError.
    bool next(MOFProduction& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace wbem::detail
