// printf-style formatting into a std::string, checked by the compiler.
#pragma once

#include <string>

// The text of `format` with its arguments, cut to 127 characters.
std::string FormatText(const char *format, ...) __attribute__((format(printf, 1, 2)));
