#include "src/address_text.h"

#include <cctype>
#include <cstdio>

MacWords EncodeMac(const char *text) {
  unsigned int m[6] = {0, 0, 0, 0, 0, 0};
  std::sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
  return {m[0] << 24 | m[1] << 16 | m[2] << 8 | m[3], m[4] << 24 | m[5] << 16};
}

uint32_t EncodeIpv4(const char *text) {
  unsigned int a = 0, b = 0, c = 0, d = 0;
  std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d);
  return a << 24 | b << 16 | c << 8 | d;
}

GroupAddress EncodeGroup(const char *text) {
  unsigned int a = 0, b = 0, c = 0, d = 0, port = 0;
  std::sscanf(text, "%u.%u.%u.%u:%u", &a, &b, &c, &d, &port);
  return {a << 24 | b << 16 | c << 8 | d, port};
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
  return ParseDottedQuad(text, &rest) && rest.size() > 1 && rest[0] == ':' &&
         IsDecimalInRange(rest.substr(1), 0, 65535);
}
