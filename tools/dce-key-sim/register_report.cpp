#include "tools/dce-key-sim/register_report.h"

#include "card_sim/sim_card.h"
#include "src/register_decoder.h"
#include "src/text_format.h"

namespace host {

std::string Hex(uint32_t value) { return FormatText("0x%08x", value); }

std::vector<RegisterRow> DescribeCard(const exanic_t *card) {
  RegisterReader read = [card](uint32_t i) { return sim_card::Read(card, i); };
  std::vector<RegisterRow> rows;
  for (uint32_t index : sim_card::WrittenRegisters(card)) {
    const RegisterInfo *info = FindRegister(index);
    if (const KeySlot *slot = SlotOfWord(index)) {
      if (!rows.empty() && rows.back().keyWords && rows.back().first == slot->firstWord) {
        ++rows.back().count;
      } else {
        rows.push_back({slot->firstWord, 1, info->name, true, 0, ""});
      }
      rows.back().meaning = std::to_string(rows.back().count) + " key words of the " + slot->name +
                            " slot written (values not shown)";
      continue;
    }
    uint32_t value = read(index);
    rows.push_back({index, 1, info != nullptr ? info->name : "", false, value, RegisterMeaning(index, value, read)});
  }
  return rows;
}

std::vector<SlotState> DescribeSlots(const exanic_t *card, const KeyFileSummary &keyFile) {
  uint32_t enable = sim_card::Written(card, DCE_PORT_KEY_ENABLE) ? sim_card::Read(card, DCE_PORT_KEY_ENABLE) : 0;
  std::vector<SlotState> slots;
  for (const KeySlot *slot : {&kSlotA, &kSlotB}) {
    SlotState state;
    state.name = slot->name;
    state.enabled = (enable & (slot->enableBitPort0 | slot->enableBitOtherPort)) != 0;
    state.keyWritten = true;
    for (uint32_t i = 0; i < DCE_KEY_LEN; ++i) state.keyWritten &= sim_card::Written(card, slot->firstWord + i);
    if (sim_card::Written(card, slot->modeRegister)) state.method = sim_card::Read(card, slot->modeRegister);
    if (state.keyWritten) {
      for (const KeyRecordSummary &record : keyFile.records) {
        if (record.slot == slot->name) state.fingerprint = record.fingerprint;
      }
    }
    slots.push_back(state);
  }
  return slots;
}

}  // namespace host
