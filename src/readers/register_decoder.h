// The operator's register decoder: each register of the map by its
// constant's name, and what a value in it means. The tool and the tests use
// it; the loader does not, so it stays out of the shipped library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "src/contract/register_map.h"

namespace dce_key::readers {

// One entry of the map: a single register, or the key words of a slot.
struct RegisterInfo {
  uint32_t first;    // its index, or the slot's first key word
  uint32_t count;    // 1, or DCE_KEY_LEN for a slot's key words
  const char *name;  // the constant's name, e.g. "DCE_KEY_DECODE_SWITCH"
};

// The entry that holds register `index`; nullptr outside the map.
const RegisterInfo *FindRegister(uint32_t index);

inline bool InRegisterMap(uint32_t index) { return FindRegister(index) != nullptr; }

// The value of another register of the same card (a MAC's low word is read
// together with its high word).
using RegisterReader = std::function<uint32_t(uint32_t index)>;

// What `value` in register `index` means, for an operator's report, e.g.
// "destination MAC 01:00:5e:08:08:08". A key word's value is never shown.
std::string RegisterMeaning(uint32_t index, uint32_t value, const RegisterReader &read);

}  // namespace dce_key::readers
