#include "src/contract/address_text.h"

#include <cctype>

namespace dce_key::contract {

namespace {

// These parsers read exactly what sscanf reads with the formats of the
// header (a fuzz target holds them to it), at a small fraction of its cost:
// they run while the card's decoding is switched off.

bool IsScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int DigitValue(char c, int base) {
  int v = c >= '0' && c <= '9'   ? c - '0'
          : c >= 'a' && c <= 'f' ? c - 'a' + 10
          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                 : 99;
  return v < base ? v : -1;
}

// One "%u" (base 10, no width) or "%2x" (base 16, width 2) conversion at
// `p`: leading blanks, a sign, for hex a "0x" prefix, digits, converted as
// strtoul does and cut to 32 bits. False when no number is there, which
// ends the scan.
bool ScanUnsigned(const char *&p, int base, int width, unsigned *out) {
  while (IsScanSpace(*p)) ++p;
  if (*p == '\0') return false;
  bool negative = false, digits = false, overflow = false;
  unsigned long value = 0;
  if (*p == '-' || *p == '+') {
    negative = *p++ == '-';
    if (width > 0) --width;
  }
  if (width != 0 && *p == '0') {
    ++p;
    digits = true;
    if (width > 0) --width;
    if (base == 16 && width != 0 && (*p == 'x' || *p == 'X')) {
      ++p;
      if (width > 0) --width;
    }
  }
  for (int d; width != 0 && *p != '\0' && (d = DigitValue(*p, base)) >= 0; ++p) {
    overflow |= value > (~0ul - static_cast<unsigned long>(d)) / static_cast<unsigned long>(base);
    value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
    digits = true;
    if (width > 0) --width;
  }
  if (!digits) return false;
  if (overflow)
    value = ~0ul;
  else if (negative)
    value = 0ul - value;
  *out = static_cast<unsigned>(value);
  return true;
}

// Scans `count` numbers separated by the characters of `separators` into
// `parts`, stopping at the first one that does not fit.
void Scan(const char *text, int base, int width, const char *separators, unsigned *parts, int count) {
  const char *p = text;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && *p++ != separators[i - 1]) return;
    if (!ScanUnsigned(p, base, width, &parts[i])) return;
  }
}

}  // namespace

MacWords EncodeMac(const char *text) {
  unsigned m[6] = {0, 0, 0, 0, 0, 0};
  Scan(text, 16, 2, ":::::", m, 6);  // "%02x:%02x:%02x:%02x:%02x:%02x"
  return {m[0] << 24 | m[1] << 16 | m[2] << 8 | m[3], m[4] << 24 | m[5] << 16};
}

uint32_t EncodeIpv4(const char *text) {
  unsigned q[4] = {0, 0, 0, 0};
  Scan(text, 10, -1, "...", q, 4);  // "%u.%u.%u.%u"
  return q[0] << 24 | q[1] << 16 | q[2] << 8 | q[3];
}

GroupAddress EncodeGroup(const char *text) {
  unsigned q[5] = {0, 0, 0, 0, 0};
  Scan(text, 10, -1, "...:", q, 5);  // "%u.%u.%u.%u:%u"
  return {q[0] << 24 | q[1] << 16 | q[2] << 8 | q[3], q[4]};
}

bool IsDecimalInRange(const std::string &text, int64_t min, int64_t max) {
  std::size_t at = (min < 0 && !text.empty() && text[0] == '-') ? 1 : 0;
  if (at == text.size() || text.size() - at > 10) return false;
  int64_t value = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  if (at == 1) value = -value;
  return value >= min && value <= max;
}

namespace {

// Four decimal parts 0..255 joined by '.'; `rest` gets what follows.
bool ParseDottedQuad(const std::string &text, std::string *rest) {
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    std::size_t end = at;
    while (end < text.size() && end - at < 4 && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (!IsDecimalInRange(text.substr(at, end - at), 0, 255)) return false;
    at = end;
  }
  *rest = text.substr(at);
  return true;
}

}  // namespace

bool IsWellFormedMac(const std::string &text) {
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool separator = i % 3 == 2;
    if (separator ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

bool IsWellFormedIpv4(const std::string &text) {
  std::string rest;
  return ParseDottedQuad(text, &rest) && rest.empty();
}

bool IsWellFormedGroup(const std::string &text) {
  std::string rest;
  return ParseDottedQuad(text, &rest) && rest.size() > 1 && rest[0] == ':' && IsWellFormedPort(rest.substr(1));
}

bool IsWellFormedPort(const std::string &text) { return IsDecimalInRange(text, 0, 65535); }

}  // namespace dce_key::contract
