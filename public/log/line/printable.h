// Outside text made safe to echo in a log line: a value from config.ini, a
// file name or the card library's error text must not be able to move the
// cursor, erase the line before it, reorder it or forge a line of its own on
// an operator's terminal.
#pragma once

#include <string>

namespace Quor_R12 {

// `text` with each control written as "\xHH" in lower-case hex, byte by
// byte: the bytes below 0x20 (other than tab) and 0x7F; the bytes 0x80 to
// 0x9F that are no part of a well-formed UTF-8 sequence; and the UTF-8
// sequences of the C1 controls (U+0080 to U+009F) and of the bidi controls
// (U+202A to U+202E, U+2066 to U+2069). Every other byte is kept as it is,
// UTF-8 text and stray bytes from 0xA0 up included.
std::string Printable(const std::string &text);

}  // namespace Quor_R12
