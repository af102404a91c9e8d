// What a simulated card was given, as rows an operator can read: every
// written register in index order with its name, value and meaning, and the
// state of the two key slots. A key slot's words appear as one row that
// says they were written; their values are never shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <exanic/exanic.h>

#include "tools/dce-key-sim/key_inspection.h"

namespace dce_key_sim {

struct RegisterRow {
  uint32_t first;       // index of the register (first of a key slot)
  uint32_t count;       // 1, or the number of key words written
  std::string name;     // constant name, "" when outside the map
  bool keyWords;        // a slot's key words: only "written", no value
  uint32_t value;       // the register's value (0 for key words)
  std::string meaning;  // decoded for people
};

std::vector<RegisterRow> DescribeCard(const exanic_t *card);

struct SlotState {
  char name;                // 'A' or 'B'
  bool enabled = false;     // its enable bit is set on the card
  bool keyWritten = false;  // all its key words were written
  uint32_t method = 0;      // its method code register
  std::string fingerprint;  // of the key its words hold, "" if none

  // It would get its key at the next load.
  bool Loaded() const { return enabled && keyWritten; }
};

// The slots as the card holds them after the call; a slot's fingerprint is
// that of the key in its words, whatever the key file held before or after.
std::vector<SlotState> DescribeSlots(const exanic_t *card);

// "0x0000abcd"
std::string Hex(uint32_t value);

}  // namespace dce_key_sim
