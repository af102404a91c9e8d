// Key file bytes for tests, built by hand from the layout the key file's
// producer writes (not from the library's own record type).
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// A 68-byte key record: key mode and method code (two bytes each, host
// byte order), then `key` cut or padded with zeros to 64 bytes.
std::string KeyRecord(uint16_t keyMode, uint16_t method, const std::string &key);

// 64 distinctive key bytes: `seed`, seed+1, ...
std::string KeyBytes(uint8_t seed);

}  // namespace testing_support
