// The card's register map: the word index of every FPGA user register a
// load writes and the two key slots. The loader, the operator's tool and the
// fuzz targets all use this one definition; what each register's value
// means, for an operator, is in readers/register_decoder.h.
#pragma once

#include <cstdint>

#include "src/contract/key_record.h"

// Word indices of the card's FPGA user registers.
constexpr uint32_t A_DCE_KEY_START = 600;        // the A slot's first key word
constexpr uint32_t B_DCE_KEY_START = 616;        // the B slot's first key word
constexpr uint32_t DCE_KEY_LEN = 16;             // key words per slot (a count)
constexpr uint32_t A_DCE_KEY_MODE = 640;         // A slot method code
constexpr uint32_t B_DCE_KEY_MODE = 641;         // B slot method code
constexpr uint32_t DCE_KEY_DECODE_SWITCH = 900;  // 0 off, 1 on
constexpr uint32_t DCE_PORT_KEY_ENABLE = 903;    // key-enable bits by slot and port
constexpr uint32_t DCE_KEY_NEXT_SEQ_NO = 910;
constexpr uint32_t L2_NET_DST_MAC_LOW = 920;   // first four bytes
constexpr uint32_t L2_NET_DST_MAC_HIGH = 921;  // last two bytes, upper half
constexpr uint32_t L2_NET_DST_IP_LOW = 922;
constexpr uint32_t L2_NET_DST_IP_HIGH = 923;  // always 0
constexpr uint32_t L2_NET_DST_PORT_LOW = 924;
constexpr uint32_t L2_NET_DST_PORT_HIGH = 925;  // always 0
constexpr uint32_t L2_NET_SRC_MAC_LOW = 926;
constexpr uint32_t L2_NET_SRC_MAC_HIGH = 927;
constexpr uint32_t L2_NET_SRC_IP_LOW = 928;
constexpr uint32_t L2_NET_SRC_IP_HIGH = 929;  // always 0
constexpr uint32_t L2_NET_SRC_PORT_LOW = 930;
constexpr uint32_t L2_NET_SRC_PORT_HIGH = 931;  // always 0
constexpr uint32_t LEVEL2_MULTI_IP_A = 940;
constexpr uint32_t LEVEL2_MULTI_IP_B = 941;
constexpr uint32_t LEVEL2_MULTI_PORT_A = 942;
constexpr uint32_t LEVEL2_MULTI_PORT_B = 943;

namespace dce_key::contract {

// The key words of both slots, one range; their values never reach an output.
constexpr uint32_t kFirstKeyWord = A_DCE_KEY_START;
constexpr uint32_t kLastKeyWord = B_DCE_KEY_START + DCE_KEY_LEN - 1;
static_assert(B_DCE_KEY_START == A_DCE_KEY_START + DCE_KEY_LEN, "the B slot's words follow the A slot's");

inline bool IsKeyWord(uint32_t index) { return index >= kFirstKeyWord && index <= kLastKeyWord; }

// A key slot of the card and the enable bits that switch it on.
struct KeySlot {
  char name;                    // 'A' or 'B'
  uint32_t firstWord;           // the first of its DCE_KEY_LEN key words
  uint32_t modeRegister;        // its method code
  uint32_t enableBitPort0;      // in DCE_PORT_KEY_ENABLE, for level2_netport 0
  uint32_t enableBitOtherPort;  // for any other level2_netport
};

constexpr KeySlot kSlotA = {'A', A_DCE_KEY_START, A_DCE_KEY_MODE, 1, 4};
constexpr KeySlot kSlotB = {'B', B_DCE_KEY_START, B_DCE_KEY_MODE, 2, 8};

// The slot a key's mode names; nullptr for any other mode.
const KeySlot *SlotFor(KeyMode mode);

// The slot whose key word `index` is; nullptr for any other register.
const KeySlot *SlotOfWord(uint32_t index);

}  // namespace dce_key::contract
