// The address and port encodings on arbitrary texts. Properties: nothing
// crashes on any text; every encoding equals what sscanf reads with the
// stated format; a text the checks call well formed encodes to the value
// worked out here from its parts; a text built from well-formed parts is
// called well formed and encodes to them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "src/contract/address_text.h"

using dce_key::contract::EncodeGroup;
using dce_key::contract::EncodeIpv4;
using dce_key::contract::EncodeMac;
using dce_key::contract::GroupAddress;
using dce_key::contract::IsWellFormedGroup;
using dce_key::contract::IsWellFormedIpv4;
using dce_key::contract::IsWellFormedMac;
using dce_key::contract::MacWords;

namespace {

// Decimal parts split by '.' and ':' (only used on well-formed texts).
std::vector<uint32_t> Parts(const std::string &text, int base) {
  std::vector<uint32_t> parts(1, 0);
  for (char c : text) {
    if (c == '.' || c == ':') {
      parts.push_back(0);
    } else {
      int digit = (c >= '0' && c <= '9') ? c - '0' : (c | 0x20) - 'a' + 10;
      parts.back() = parts.back() * base + static_cast<uint32_t>(digit);
    }
  }
  return parts;
}

uint32_t Quad(const std::vector<uint32_t> &p) { return p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string c = text.substr(0, text.find('\0'));
  MacWords mac = EncodeMac(c.c_str());
  uint32_t ip = EncodeIpv4(c.c_str());
  GroupAddress group = EncodeGroup(c.c_str());
  FUZZ_CHECK((mac.high & 0xFFFF) == 0);

  // The encodings read exactly what sscanf reads with the stated formats.
  unsigned m[6] = {0, 0, 0, 0, 0, 0}, q[5] = {0, 0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
  std::sscanf(c.c_str(), "%02x:%02x:%02x:%02x:%02x:%02x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
  std::sscanf(c.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
  std::sscanf(c.c_str(), "%u.%u.%u.%u:%u", &q[0], &q[1], &q[2], &q[3], &q[4]);
  FUZZ_CHECK(mac.low == (m[0] << 24 | m[1] << 16 | m[2] << 8 | m[3]) && mac.high == (m[4] << 24 | m[5] << 16));
  FUZZ_CHECK(ip == (v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3]));
  FUZZ_CHECK(group.ip == (q[0] << 24 | q[1] << 16 | q[2] << 8 | q[3]) && group.port == q[4]);

  if (IsWellFormedMac(c)) {
    auto p = Parts(c, 16);
    FUZZ_CHECK(p.size() == 6 && mac.low == Quad(p) && mac.high == (p[4] << 24 | p[5] << 16));
  }
  if (IsWellFormedIpv4(c)) FUZZ_CHECK(ip == Quad(Parts(c, 10)));
  if (IsWellFormedGroup(c)) {
    auto p = Parts(c, 10);
    FUZZ_CHECK(p.size() == 5 && group.ip == Quad(p) && group.port == p[4] && group.ip == ip);
  }

  // A well-formed text made from the first bytes encodes back to them.
  if (size >= 8) {
    char built[64];
    unsigned port = data[4] << 8 | data[5];
    std::snprintf(built, sizeof built, "%u.%u.%u.%u:%u", data[0], data[1], data[2], data[3], port);
    FUZZ_CHECK(IsWellFormedGroup(built));
    GroupAddress g = EncodeGroup(built);
    FUZZ_CHECK(g.ip == (uint32_t{data[0]} << 24 | data[1] << 16 | data[2] << 8 | data[3]) && g.port == port);
    std::snprintf(built, sizeof built, "%02x:%02X:%02x:%02X:%02x:%02x", data[0], data[1], data[2], data[3], data[6],
                  data[7]);
    FUZZ_CHECK(IsWellFormedMac(built));
    MacWords m = EncodeMac(built);
    FUZZ_CHECK(m.low == g.ip && m.high == (uint32_t{data[6]} << 24 | data[7] << 16));
  }
  return 0;
}
