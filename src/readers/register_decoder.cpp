#include "src/readers/register_decoder.h"

#include "src/readers/text_format.h"

using dce_key::contract::KeySlot;
using dce_key::contract::kSlotA;
using dce_key::contract::kSlotB;
using dce_key::contract::SlotOfWord;

namespace dce_key::readers {

namespace {

// The name of each entry is its constant's own.
#define DCE_REGISTER(index) \
  { index, 1, #index }
#define DCE_KEY_WORDS(first) \
  { first, DCE_KEY_LEN, #first }

const RegisterInfo kMap[] = {
    DCE_KEY_WORDS(A_DCE_KEY_START),     DCE_KEY_WORDS(B_DCE_KEY_START),      DCE_REGISTER(A_DCE_KEY_MODE),
    DCE_REGISTER(B_DCE_KEY_MODE),       DCE_REGISTER(DCE_KEY_DECODE_SWITCH), DCE_REGISTER(DCE_PORT_KEY_ENABLE),
    DCE_REGISTER(DCE_KEY_NEXT_SEQ_NO),  DCE_REGISTER(L2_NET_DST_MAC_LOW),    DCE_REGISTER(L2_NET_DST_MAC_HIGH),
    DCE_REGISTER(L2_NET_DST_IP_LOW),    DCE_REGISTER(L2_NET_DST_IP_HIGH),    DCE_REGISTER(L2_NET_DST_PORT_LOW),
    DCE_REGISTER(L2_NET_DST_PORT_HIGH), DCE_REGISTER(L2_NET_SRC_MAC_LOW),    DCE_REGISTER(L2_NET_SRC_MAC_HIGH),
    DCE_REGISTER(L2_NET_SRC_IP_LOW),    DCE_REGISTER(L2_NET_SRC_IP_HIGH),    DCE_REGISTER(L2_NET_SRC_PORT_LOW),
    DCE_REGISTER(L2_NET_SRC_PORT_HIGH), DCE_REGISTER(LEVEL2_MULTI_IP_A),     DCE_REGISTER(LEVEL2_MULTI_IP_B),
    DCE_REGISTER(LEVEL2_MULTI_PORT_A),  DCE_REGISTER(LEVEL2_MULTI_PORT_B),
};

#undef DCE_REGISTER
#undef DCE_KEY_WORDS

std::string Ipv4(uint32_t v) { return FormatText("%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255); }

std::string Mac(uint32_t low, uint32_t high) {
  return FormatText("%02x:%02x:%02x:%02x:%02x:%02x", low >> 24, (low >> 16) & 255, (low >> 8) & 255, low & 255,
                    high >> 24, (high >> 16) & 255);
}

// The slots and ports whose enable bits are set, in bit order.
std::string EnableBits(uint32_t v) {
  std::string text;
  auto add = [&text](const std::string &part) { text += (text.empty() ? "" : "; ") + part; };
  uint32_t known = 0;
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    for (const KeySlot *slot : {&kSlotA, &kSlotB}) {
      const char *port = bit == slot->enableBitPort0       ? "port 0"
                         : bit == slot->enableBitOtherPort ? "other port"
                                                           : nullptr;
      if (port == nullptr) continue;
      known |= bit;
      if ((v & bit) != 0) add(FormatText("%c slot, %s", slot->name, port));
    }
  }
  if ((v & ~known) != 0) add(FormatText("unknown bits 0x%x", v & ~known));
  return text.empty() ? "no key enabled" : text;
}

}  // namespace

const RegisterInfo *FindRegister(uint32_t index) {
  for (const RegisterInfo &r : kMap) {
    if (index >= r.first && index < r.first + r.count) return &r;
  }
  return nullptr;
}

std::string RegisterMeaning(uint32_t index, uint32_t v, const RegisterReader &read) {
  if (const KeySlot *slot = SlotOfWord(index)) {
    return FormatText("key word %u of the %c slot (value not shown)", index - slot->firstWord, slot->name);
  }
  switch (index) {
    case A_DCE_KEY_MODE: return FormatText("method code %u of the A slot", v);
    case B_DCE_KEY_MODE: return FormatText("method code %u of the B slot", v);
    case DCE_KEY_DECODE_SWITCH:
      return v == 1 ? "decoding on" : v == 0 ? "decoding off" : FormatText("unknown value %u", v);
    case DCE_PORT_KEY_ENABLE: return EnableBits(v);
    case DCE_KEY_NEXT_SEQ_NO: return FormatText("next sequence number %u", v);
    case L2_NET_DST_MAC_LOW: return "destination MAC " + Mac(v, read(L2_NET_DST_MAC_HIGH));
    case L2_NET_SRC_MAC_LOW: return "source MAC " + Mac(v, read(L2_NET_SRC_MAC_HIGH));
    case L2_NET_DST_MAC_HIGH:
    case L2_NET_SRC_MAC_HIGH: return "last two bytes of the MAC above";
    case L2_NET_DST_IP_LOW: return "destination IPv4 " + Ipv4(v);
    case L2_NET_SRC_IP_LOW: return "source IPv4 " + Ipv4(v);
    case L2_NET_DST_PORT_LOW: return FormatText("destination UDP port %u", v);
    case L2_NET_SRC_PORT_LOW: return FormatText("source UDP port %u", v);
    case L2_NET_DST_IP_HIGH:
    case L2_NET_DST_PORT_HIGH:
    case L2_NET_SRC_IP_HIGH:
    case L2_NET_SRC_PORT_HIGH: return v == 0 ? "always 0" : FormatText("expected 0, holds %u", v);
    case LEVEL2_MULTI_IP_A: return "source A multicast group " + Ipv4(v);
    case LEVEL2_MULTI_IP_B: return "source B multicast group " + Ipv4(v);
    case LEVEL2_MULTI_PORT_A: return FormatText("source A multicast port %u", v);
    case LEVEL2_MULTI_PORT_B: return FormatText("source B multicast port %u", v);
    default: return "not in the register map";
  }
}

}  // namespace dce_key::readers
