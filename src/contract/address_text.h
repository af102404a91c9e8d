// Register values of the address texts in config.ini, and the checks that
// tell a well-formed text from one that will be written as garbage.
//
// Encodings parse as sscanf does with the formats "%02x:%02x:%02x:%02x:%02x:%02x",
// "%u.%u.%u.%u" and "%u.%u.%u.%u:%u". Every part starts at 0 and parsing
// stops at the first character that does not fit, so later parts stay 0.
// Parts are neither limited nor masked: a part above 255 spills into its
// neighbours' bits.
#pragma once

#include <cstdint>
#include <string>

namespace dce_key::contract {

struct MacWords {
  uint32_t low;   // bytes 0..3, most significant first
  uint32_t high;  // bytes 4..5 in the upper half, lower half 0
};

struct GroupAddress {
  uint32_t ip;
  uint32_t port;
};

MacWords EncodeMac(const char *text);
uint32_t EncodeIpv4(const char *text);
GroupAddress EncodeGroup(const char *text);

// Six two-digit hex pairs joined by ':'.
bool IsWellFormedMac(const std::string &text);
// Four decimal parts 0..255 joined by '.'.
bool IsWellFormedIpv4(const std::string &text);
// A well-formed IPv4 address, ':' and a well-formed port.
bool IsWellFormedGroup(const std::string &text);
// A decimal port 0..65535.
bool IsWellFormedPort(const std::string &text);
// Decimal digits, with a leading '-' when `min` is negative, within
// [min, max].
bool IsDecimalInRange(const std::string &text, int64_t min, int64_t max);

}  // namespace dce_key::contract
