// printf-style formatting into a std::string, checked by the compiler.
#pragma once

#include <string>

// The text of `format` with its arguments, whole.
std::string FormatText(const char *format, ...) __attribute__((format(printf, 1, 2)));
