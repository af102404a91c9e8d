// The key file's layout: two 68-byte records back to back, host byte order.
// The producer of the key file and the loader both rely on it.
#pragma once

#include <cstddef>
#include <cstdint>

// Which key slot a key belongs in.
enum class KeyMode : uint16_t { NONE = 0, A_SOURCE = 1, B_SOURCE = 2 };

// A key's method code; values other than NONE are carried unchanged.
enum class Method : uint16_t { NONE = 0 };

// One key as the key file carries it: 68 bytes, host byte order.
struct DceKey {
  KeyMode key_mode = KeyMode::NONE;  // bytes 0..1
  Method meth = Method::NONE;        // bytes 2..3
  uint8_t newKey[64] = {};           // bytes 4..67
};
using _dce_key = DceKey;

namespace dce_key::contract {

constexpr std::size_t kKeyRecordSize = 68;
// The records a key file holds; bytes after them are ignored.
constexpr std::size_t kKeyFileRecords = 2;
constexpr std::size_t kKeyFileSize = kKeyFileRecords * kKeyRecordSize;

static_assert(sizeof(DceKey) == kKeyRecordSize, "a key record is 68 bytes in the key file");
static_assert(offsetof(DceKey, meth) == 2 && offsetof(DceKey, newKey) == 4,
              "a record is key mode, method code, then the key");

}  // namespace dce_key::contract
