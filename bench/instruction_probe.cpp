// Runs a known number of operations, for callgrind to count the
// instructions each costs: register writes with their log line (LOG_DEBUG
// on) or with LOG_DEBUG masked out, or parses of a config.ini.
// usage: instruction_probe lines|writes N, instruction_probe parse N FILE
#include <cstdlib>
#include <cstring>
#include <string>

#include "card_sim/sim_card.h"
#include "public/config/IniReader.h"
#include "public/log/CommonLog.h"
#include "public/log/write_signals.h"
#include "public/reg/exanic_reg.h"

using namespace Quor_R12;

// Callgrind counts the instructions inside set_fpga_reg.
__attribute__((noinline)) void OneWrite(CExanicReg &reg, uint32_t value) { reg.set_fpga_reg(920, value); }

// And inside this one for a parse: the reader's whole life, as a call has it.
__attribute__((noinline)) bool OneParse(const std::string &file) {
  CIniReader reader;
  return reader.ReadConfig(file);
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  long count = std::atol(argv[2]);
  if (std::strcmp(argv[1], "parse") == 0) {
    if (argc != 4) return 2;
    for (long i = 0; i < count; ++i) {
      if (!OneParse(argv[3])) return 1;
    }
    return 0;
  }
  bool lines = std::strcmp(argv[1], "lines") == 0;
  CCommonLog::GetInstance().SetLogLevel(lines ? LOG_DEBUG : static_cast<ELOGLEVEL>(LOG_ERROR | LOG_WARNING | LOG_INFO));
  CExanicReg &reg = CExanicReg::GetInstance();
  reg.fpga_init(sim_card::Open());
  // Lines run under one WriteSignalShield, as all the lines of a call do.
  WriteSignalShield shield;
  for (long i = 0; i < count; ++i) OneWrite(reg, static_cast<uint32_t>(i));
  return 0;
}
