// Records and register map shared by the key-loading code.
#pragma once

#include <cstdint>
#include <string>

#include "include/DateType.h"
#include "public/log/CommonLog.h"

// Word indices of the card's FPGA user registers.
constexpr uint32_t A_DCE_KEY_START = 600;  // A slot key words 600..615
constexpr uint32_t B_DCE_KEY_START = 616;  // B slot key words 616..631
constexpr uint32_t DCE_KEY_LEN = 16;       // key words per slot (a count)
constexpr uint32_t A_DCE_KEY_MODE = 640;   // A slot method code
constexpr uint32_t B_DCE_KEY_MODE = 641;   // B slot method code
constexpr uint32_t DCE_KEY_DECODE_SWITCH = 900;  // 0 off, 1 on
constexpr uint32_t DCE_PORT_KEY_ENABLE = 903;    // key-enable bits by slot and port
constexpr uint32_t DCE_KEY_NEXT_SEQ_NO = 910;
constexpr uint32_t L2_NET_DST_MAC_LOW = 920;  // first four bytes
constexpr uint32_t L2_NET_DST_MAC_HIGH = 921; // last two bytes, upper half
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

// Which key slot a key belongs in.
enum class KeyMode : uint16_t { NONE = 0, A_SOURCE = 1, B_SOURCE = 2 };

// A key's method code; values other than NONE are carried unchanged.
enum class Method : uint16_t { NONE = 0 };

// One key as the key file carries it: 68 bytes, host byte order.
struct DceKey {
  KeyMode key_mode = KeyMode::NONE;
  Method meth = Method::NONE;
  uint8_t newKey[64] = {};
};
using _dce_key = DceKey;
static_assert(sizeof(DceKey) == 68, "a key record is 68 bytes in the key file");

// The settings of one load, from config.ini.
struct R12DceConfigInfo {
  uint16_t level2_netport = 0;  // chooses the key-enable bits
  std::string log_path;
  Quor_R12::ELOGLEVEL log_level = static_cast<Quor_R12::ELOGLEVEL>(0);
  Quor_R12::CMACType DSTMAC;
  Quor_R12::CIPType DSTIP;
  uint16_t DSTPORT = 0;
  Quor_R12::CMACType SRCMAC;
  Quor_R12::CIPType SRCIP;
  uint16_t SRCPORT = 0;
  Quor_R12::CAddressType multi_ipport_A;
  Quor_R12::CAddressType multi_ipport_B;
};
