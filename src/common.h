// The settings record of the key-loading code, with the key records and
// the register map it works with.
#pragma once

#include <cstdint>
#include <string>

#include "include/DateType.h"
#include "public/log/CommonLog.h"
#include "src/contract/key_record.h"
#include "src/contract/register_map.h"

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
