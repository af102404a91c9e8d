// The register map as reports show it: which indices it holds, under which
// names, and what their values mean.
#include <gtest/gtest.h>

#include "src/readers/register_decoder.h"

using dce_key::contract::IsKeyWord;
using dce_key::contract::SlotFor;
using dce_key::contract::SlotOfWord;
using dce_key::readers::FindRegister;
using dce_key::readers::InRegisterMap;
using dce_key::readers::RegisterInfo;
using dce_key::readers::RegisterMeaning;
using dce_key::readers::RegisterReader;

// The cases sit on both sides of the ranges' edges, such as 599 and 600 or 631 and 632, so a range
// shifted by one register fails.
TEST(RegisterMap, HoldsEveryRegisterOfALoadUnderItsName) {
  const struct {
    uint32_t index;
    const char *name;  // nullptr: outside the map
  } cases[] = {
      {599, nullptr},
      {600, "A_DCE_KEY_START"},
      {615, "A_DCE_KEY_START"},
      {616, "B_DCE_KEY_START"},
      {631, "B_DCE_KEY_START"},
      {632, nullptr},
      {639, nullptr},
      {640, "A_DCE_KEY_MODE"},
      {641, "B_DCE_KEY_MODE"},
      {642, nullptr},
      {900, "DCE_KEY_DECODE_SWITCH"},
      {903, "DCE_PORT_KEY_ENABLE"},
      {910, "DCE_KEY_NEXT_SEQ_NO"},
      {919, nullptr},
      {920, "L2_NET_DST_MAC_LOW"},
      {925, "L2_NET_DST_PORT_HIGH"},
      {926, "L2_NET_SRC_MAC_LOW"},
      {931, "L2_NET_SRC_PORT_HIGH"},
      {932, nullptr},
      {940, "LEVEL2_MULTI_IP_A"},
      {943, "LEVEL2_MULTI_PORT_B"},
      {944, nullptr},
  };
  for (const auto &c : cases) {
    const RegisterInfo *info = FindRegister(c.index);
    EXPECT_EQ(InRegisterMap(c.index), c.name != nullptr) << c.index;
    if (c.name == nullptr) continue;
    // Stops the test here when the entry is missing, because the next line dereferences it.
    ASSERT_NE(info, nullptr) << c.index;
    EXPECT_STREQ(info->name, c.name) << c.index;
    // The key words are 32 registers, 16 for each slot: 600 to 615 for A and 616 to 631 for B.
    EXPECT_EQ(IsKeyWord(c.index), c.index >= 600 && c.index <= 631) << c.index;
  }
}

TEST(RegisterMap, KeyModesNameTheirSlots) {
  EXPECT_EQ(SlotFor(KeyMode::A_SOURCE)->firstWord, 600u);
  EXPECT_EQ(SlotFor(KeyMode::A_SOURCE)->modeRegister, 640u);
  EXPECT_EQ(SlotFor(KeyMode::B_SOURCE)->firstWord, 616u);
  EXPECT_EQ(SlotFor(KeyMode::B_SOURCE)->modeRegister, 641u);
  EXPECT_EQ(SlotFor(KeyMode::NONE), nullptr);
  // A mode value without a slot gives null, not a neighbouring slot, so callers have to test the
  // result.
  EXPECT_EQ(SlotFor(static_cast<KeyMode>(7)), nullptr);
  EXPECT_EQ(SlotOfWord(615)->name, 'A');
  EXPECT_EQ(SlotOfWord(616)->name, 'B');
  // 640 belongs to the A slot as its mode register, but it is not a key word, so the lookup by
  // word does not find it.
  EXPECT_EQ(SlotOfWord(640), nullptr);
}

TEST(RegisterMap, MeaningsDecodeTheValueAndNeverShowAKeyWord) {
  // A MAC spans two registers, so its meaning needs a second read: 920 holds 01:00:5e:08 and the
  // upper half of 921 adds 08:08. In the same way 927 completes the address begun in 926.
  RegisterReader read = [](uint32_t index) { return index == 921 ? 0x08080000u : index == 927 ? 0x417A0000u : 0u; };
  // In 903 the value is a bit mask: 3 sets bits 0 and 1, port 0 of A and of B; 12 sets bits 2 and
  // 3, the other port of both. 0x31 keeps bit 0 and reports the remaining 0x30 as unknown. The key
  // word cases expect only the position, 631 - 616 = 15, and no digit of the value.
  const struct {
    uint32_t index, value;
    const char *meaning;
  } cases[] = {
      {600, 0xDEADBEEF, "key word 0 of the A slot (value not shown)"},
      {631, 0xDEADBEEF, "key word 15 of the B slot (value not shown)"},
      {640, 3, "method code 3 of the A slot"},
      {900, 0, "decoding off"},
      {900, 1, "decoding on"},
      {900, 2, "unknown value 2"},
      {903, 0, "no key enabled"},
      {903, 3, "A slot, port 0; B slot, port 0"},
      {903, 12, "A slot, other port; B slot, other port"},
      {903, 0x31, "A slot, port 0; unknown bits 0x30"},
      {910, 0, "next sequence number 0"},
      {920, 0x01005E08, "destination MAC 01:00:5e:08:08:08"},
      {926, 0x000F532C, "source MAC 00:0f:53:2c:41:7a"},
      {921, 0x08080000, "last two bytes of the MAC above"},
      {922, 0xEF080808, "destination IPv4 239.8.8.8"},
      {923, 0, "always 0"},
      {931, 5, "expected 0, holds 5"},
      {924, 12581, "destination UDP port 12581"},
      {941, 0xEF080809, "source B multicast group 239.8.8.9"},
      {942, 12581, "source A multicast port 12581"},
      {944, 1, "not in the register map"},
  };
  for (const auto &c : cases) EXPECT_EQ(RegisterMeaning(c.index, c.value, read), c.meaning) << c.index;
}
