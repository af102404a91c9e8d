// printf-style formatting into a std::string, checked by the compiler, and
// the one way a text is shortened: visibly.
#pragma once

#include <cstddef>
#include <string>

namespace dce_key::readers {

// The text of `format` with its arguments, whole.
std::string FormatText(const char *format, ...) __attribute__((format(printf, 1, 2)));

// `text` when it has at most `limit` bytes (at least 3); otherwise its
// start, cut between UTF-8 characters, and "...", `limit` bytes at most.
std::string Shortened(const std::string &text, std::size_t limit);

}  // namespace dce_key::readers
