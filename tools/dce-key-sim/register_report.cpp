#include "tools/dce-key-sim/register_report.h"

#include <string.h>

#include "card_sim/sim_card.h"
#include "src/readers/register_decoder.h"
#include "src/readers/text_format.h"

using dce_key::contract::KeySlot;
using dce_key::contract::kSlotA;
using dce_key::contract::kSlotB;
using dce_key::contract::SlotOfWord;
using dce_key::readers::FindRegister;
using dce_key::readers::FormatText;
using dce_key::readers::RegisterInfo;
using dce_key::readers::RegisterMeaning;
using dce_key::readers::RegisterReader;

namespace dce_key_sim {

std::string Hex(uint32_t value) { return FormatText("0x%08x", value); }

std::vector<RegisterRow> DescribeCard(const exanic_t *card) {
  RegisterReader read = [card](uint32_t i) { return sim_card::Read(card, i); };
  std::vector<RegisterRow> rows;
  for (uint32_t index : sim_card::WrittenRegisters(card)) {
    const RegisterInfo *info = FindRegister(index);
    if (const KeySlot *slot = SlotOfWord(index)) {
      // Joins only the last row, so a slot gets a single row as long as its words come one after
      // another.
      if (!rows.empty() && rows.back().keyWords && rows.back().first == slot->firstWord) {
        ++rows.back().count;
      } else {
        rows.push_back({slot->firstWord, 1, info->name, true, 0, ""});
      }
      rows.back().meaning =
          std::to_string(rows.back().count) + " key words of the " + slot->name + " slot written (values not shown)";
      continue;
    }
    uint32_t value = read(index);
    rows.push_back({index, 1, info != nullptr ? info->name : "", false, value, RegisterMeaning(index, value, read)});
  }
  return rows;
}

std::vector<SlotState> DescribeSlots(const exanic_t *card) {
  uint32_t enable = sim_card::Written(card, DCE_PORT_KEY_ENABLE) ? sim_card::Read(card, DCE_PORT_KEY_ENABLE) : 0;
  std::vector<SlotState> slots;
  for (const KeySlot *slot : {&kSlotA, &kSlotB}) {
    SlotState state;
    state.name = slot->name;
    state.enabled = (enable & (slot->enableBitPort0 | slot->enableBitOtherPort)) != 0;
    state.keyWritten = true;
    // One unwritten word clears the flag for good, and a partly written key then gets no
    // fingerprint.
    for (uint32_t i = 0; i < DCE_KEY_LEN; ++i) state.keyWritten &= sim_card::Written(card, slot->firstWord + i);
    if (sim_card::Written(card, slot->modeRegister)) state.method = sim_card::Read(card, slot->modeRegister);
    if (state.keyWritten) {
      // The key's bytes as the loader put them in the words, least
      // significant first.
      uint8_t key[4 * DCE_KEY_LEN];
      for (uint32_t i = 0; i < DCE_KEY_LEN; ++i) {
        uint32_t word = sim_card::Read(card, slot->firstWord + i);
        // A word of 0x04030201 gives the bytes 01, 02, 03, 04.
        for (uint32_t b = 0; b < 4; ++b) key[4 * i + b] = static_cast<uint8_t>(word >> (8 * b));
      }
      state.fingerprint = Fingerprint(key, sizeof key);
      // A plain memset of a buffer that is not read again may be optimised away; explicit_bzero is
      // not.
      explicit_bzero(key, sizeof key);
    }
    slots.push_back(state);
  }
  return slots;
}

}  // namespace dce_key_sim
