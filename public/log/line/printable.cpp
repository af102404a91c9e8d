#include "public/log/line/printable.h"

#include <cstddef>

namespace Quor_R12 {

namespace {

bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `at`, with its code point
// in `*code`; 0 when the bytes there are not one (a stray byte, an overlong
// form, a surrogate or a cut sequence).
std::size_t Utf8At(const std::string &text, std::size_t at, unsigned long *code) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
  unsigned long value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
    value = value << 6 | (byte(i) & 0x3F);
  }
  static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

// C1 controls, which terminals act on as ESC sequences, and the bidi
// embeddings, overrides and isolates, which reorder what follows them.
bool IsHiddenControl(unsigned long code) {
  return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void AppendHex(std::string *out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  *out += "\\x";
  *out += kHex[c >> 4];
  *out += kHex[c & 0xF];
}

}  // namespace

std::string Printable(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      if (IsControl(c))
        AppendHex(&out, c);
      else
        out += text[at];
      ++at;
      continue;
    }
    unsigned long code = 0;
    std::size_t length = Utf8At(text, at, &code);
    if (length == 0) {
      // A byte of no sequence: 0x80 to 0x9F are C1 controls to a terminal
      // that reads bytes, not UTF-8.
      if (c <= 0x9F)
        AppendHex(&out, c);
      else
        out += text[at];
      ++at;
      continue;
    }
    for (std::size_t i = 0; i < length; ++i) {
      if (IsHiddenControl(code))
        AppendHex(&out, static_cast<unsigned char>(text[at + i]));
      else
        out += text[at + i];
    }
    at += length;
  }
  return out;
}

}  // namespace Quor_R12
