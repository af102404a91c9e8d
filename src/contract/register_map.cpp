#include "src/contract/register_map.h"

namespace dce_key::contract {

const KeySlot *SlotFor(KeyMode mode) {
  if (mode == KeyMode::A_SOURCE) return &kSlotA;
  if (mode == KeyMode::B_SOURCE) return &kSlotB;
  return nullptr;
}

// The B slot's words follow the A slot's, in the one key-word range.
const KeySlot *SlotOfWord(uint32_t index) {
  if (!IsKeyWord(index)) return nullptr;
  return index < kSlotB.firstWord ? &kSlotA : &kSlotB;
}

}  // namespace dce_key::contract
