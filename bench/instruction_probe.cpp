// Runs a known number of register writes, for callgrind to count the
// instructions each costs: with its log line (LOG_DEBUG on), or with
// LOG_DEBUG masked out. usage: instruction_probe lines|writes N
#include <cstdlib>
#include <cstring>

#include "card_sim/sim_card.h"
#include "public/log/CommonLog.h"
#include "public/log/write_signals.h"
#include "public/reg/exanic_reg.h"

using namespace Quor_R12;

// Callgrind counts the instructions inside set_fpga_reg.
__attribute__((noinline)) void OneWrite(CExanicReg &reg, uint32_t value) { reg.set_fpga_reg(920, value); }

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  long count = std::atol(argv[2]);
  bool lines = std::strcmp(argv[1], "lines") == 0;
  CCommonLog::GetInstance().SetLogLevel(lines ? LOG_DEBUG : static_cast<ELOGLEVEL>(LOG_ERROR | LOG_WARNING | LOG_INFO));
  CExanicReg &reg = CExanicReg::GetInstance();
  reg.fpga_init(sim_card::Open());
  // Lines run under one WriteSignalShield, as all the lines of a call do.
  WriteSignalShield shield;
  for (long i = 0; i < count; ++i) OneWrite(reg, static_cast<uint32_t>(i));
  return 0;
}
