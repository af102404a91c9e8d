// The key-load controller: one instance runs one load sequence on one card.
//
// Init runs, in order: configuration, key file, card-handle check, register
// window, control reset, level-2 network registers, multicast groups, key
// slots, decode switch. The first stage that fails ends the load with -1;
// registers already written stay as written.
#pragma once

#include <cstdint>
#include <string>

#include <exanic/exanic.h>

#include "src/common.h"
#include "src/contract/address_text.h"

class CFPGADceKey {
 public:
  CFPGADceKey();
  // Virtual by the controller's contract (it is destroyed through it), not
  // for a subclass: there is none.
  virtual ~CFPGADceKey();

  // Borrows the host's handle; the controller never closes it.
  void SetNic(exanic_t *nic);

  // Runs the load sequence with `filename` as the key file; 0 or -1.
  int32_t Init(const std::string &filename);

  // Fills the configuration record from config.ini and hands the log path
  // and mask to the logger; -1 when config.ini cannot be opened.
  int32_t _ReadConfig();

  // The record's level-2 MAC and IPv4 texts as register words. Init encodes
  // them, and the multicast groups, before the control reset, so that
  // decoding is off only while they are stored.
  struct NetworkWords {
    dce_key::contract::MacWords dstMac, srcMac;
    uint32_t dstIp, srcIp;
  };

  // Writes the level-2 destination and source MAC, IPv4 and port registers.
  void _SetNetWork(const NetworkWords &words);

  // Writes the address and port of an encoded "a.b.c.d:port" to the two
  // registers. Returns 0: nothing in it can fail, and no caller tests the
  // result.
  int32_t _SetRegIpAndPort(uint32_t ipReg, uint32_t portReg, const dce_key::contract::GroupAddress &group);

 private:
  // Writes the key's sixteen words and method code into one slot.
  bool writeKeyToFpga(const _dce_key &key, uint32_t startAddr, uint32_t modeAddr) const;

  R12DceConfigInfo m_dceConfigInfo;
  exanic_t *m_nic;
};

namespace dce_key::loader {

// Frees the parse of config.ini that the configuration stage keeps from one
// call to the next; the caller holds the call lock, so no call uses it.
void ReleaseConfigParse();

// Version text logged by every load: build date, build time, release.
extern const char kDceKeyVersion[];

}  // namespace dce_key::loader
