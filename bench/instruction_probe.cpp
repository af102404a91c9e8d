// Runs a known number of log lines and register writes, for callgrind to
// count the instructions each costs. usage: instruction_probe lines|writes N
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "card_sim/sim_card.h"
#include "public/log/CommonLog.h"
#include "public/log/stdout_writer.h"
#include "public/reg/exanic_reg.h"

using namespace Quor_R12;

// Callgrind counts the instructions inside WriteLog and set_fpga_reg.
__attribute__((noinline)) void OneLine(uint32_t value) {
  CCommonLog::GetInstance().WriteLog(LOG_DEBUG, "[%s:%d][%s] set_fpga_reg addr: %u, val: %u",
                                     "public/reg/exanic_reg.cpp", 60, "set_fpga_reg", 920u, value);
}

__attribute__((noinline)) void OneWrite(CExanicReg &reg, uint32_t value) { reg.set_fpga_reg(920, value); }

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long count = std::atol(argv[2]);
  if (std::strcmp(argv[1], "lines") == 0) {
    // Lines run under one SigpipeShield, as all the lines of a call do.
    SigpipeShield shield;
    for (long i = 0; i < count; ++i) OneLine(static_cast<uint32_t>(i));
  } else {
    CCommonLog::GetInstance().SetLogLevel(static_cast<ELOGLEVEL>(LOG_ERROR | LOG_WARNING | LOG_INFO));
    exanic_t *card = sim_card::Open();
    CExanicReg &reg = CExanicReg::GetInstance();
    reg.fpga_init(card);
    for (long i = 0; i < count; ++i) OneWrite(reg, static_cast<uint32_t>(i));
  }
  return 0;
}
