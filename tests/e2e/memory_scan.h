// Searches the calling process's own writable memory for key material.
//
// The keys are held only masked (each byte XOR kKeyMask), so the search
// never finds the pattern it searches with, and it reads memory through a
// buffer of its own that it leaves out, so it never finds what it copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

constexpr unsigned char kKeyMask = 0x5A;

// A key held masked: byte i of the key is masked[i] ^ kKeyMask.
using MaskedKey = std::string;

struct MemoryHits {
  std::size_t scannedBytes = 0;
  std::size_t inside = 0;   // hits within the mapping that holds `inside`
  std::size_t outside = 0;  // hits anywhere else
  std::string where;        // the first mapping with a hit outside
};

// Counts the places in writable memory that hold two consecutive key words
// (eight bytes from a multiple of four) of any of `keys`; a whole key holds
// fifteen such runs. Hits in the mapping that contains `inside` (the
// simulated card's register window, say) are counted apart.
MemoryHits FindKeyRuns(const std::vector<MaskedKey> &keys, const void *inside);

// Writes a key file of two records, (mode, method, key) each, without the
// key ever standing unmasked in memory other than a wiped stack buffer.
bool WriteMaskedKeyFile(const std::string &path, uint16_t modeA, const MaskedKey &keyA, uint16_t modeB,
                        const MaskedKey &keyB);

}  // namespace e2e
