// Outside text made safe to echo in a log line: a value from config.ini or
// a file name must not be able to move the cursor, erase the line before it
// or forge a line of its own on an operator's terminal.
#pragma once

#include <string>

namespace Quor_R12 {

// `text` with each control byte (below 0x20, other than tab, and 0x7F)
// written as "\xHH" in lower-case hex; every other byte is kept as it is.
std::string Printable(const std::string &text);

}  // namespace Quor_R12
