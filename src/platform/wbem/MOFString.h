// MOFString.h - a text as the body of a MOF string literal (no quotes
// added), by one of the two rules the system writes MOF with:
//
//   wbem::escapeMOFString("a\"b\n", wbem::E_LINES_AND_QUOTES)   // a\"b\n
//
//   E_LINES_AND_QUOTES: a line feed becomes \n, a carriage return \r, '"' \"
//     and '\\' \\; every other byte is copied. The rule of the status and
//     state message texts (OrvaneKovo::escapeTextForMof).
//   E_EVERY_CONTROL: those, and a tab \t, a backspace \b, a form feed \f and
//     every other byte below 0x20 \xHHHH. The rule of what CIMValue::toMOF
//     and CIMInstance::toMOF write, which MOF::compileMOF reads back.
// Bytes from 0x80 up are copied in both. Nothing throws but std::bad_alloc.
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <string_view>

#include "wbem/Export.h"

namespace wbem
{
enum EMOFEscapes
{
    E_LINES_AND_QUOTES,
    E_EVERY_CONTROL
};

WBEM_API std::string escapeMOFString(std::string_view text, EMOFEscapes escapes);
}  // namespace wbem
