/*
 * Builds raw key record bytes and recognisable key material to put in them.
 */
#include "tests/support/key_records.h"

namespace testing_support {

std::string KeyRecord(uint16_t keyMode, uint16_t method, const std::string &key) {
  std::string record(reinterpret_cast<const char *>(&keyMode), 2);
  record.append(reinterpret_cast<const char *>(&method), 2);
  record.append(key.substr(0, 64));
  // 2 + 2 + 64 = 68, so a 3-byte key gets 61 zeros.
  record.resize(68, '\0');
  return record;
}

std::string KeyBytes(uint8_t seed) {
  std::string key(64, '\0');
  // The cast wraps: seed 250 gives 250 to 255, then 0.
  for (int i = 0; i < 64; ++i) key[i] = static_cast<char>(seed + i);
  return key;
}

}  // namespace testing_support
