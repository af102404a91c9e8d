#include "src/contract/register_map.h"

namespace {

const KeySlot *const kSlots[] = {&kSlotA, &kSlotB};

}  // namespace

const KeySlot *SlotFor(KeyMode mode) {
  if (mode == KeyMode::A_SOURCE) return &kSlotA;
  if (mode == KeyMode::B_SOURCE) return &kSlotB;
  return nullptr;
}

const KeySlot *SlotOfWord(uint32_t index) {
  for (const KeySlot *slot : kSlots) {
    if (index >= slot->firstWord && index < slot->firstWord + DCE_KEY_LEN) return slot;
  }
  return nullptr;
}
