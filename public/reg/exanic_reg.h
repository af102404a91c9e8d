// Access to the card's user register space: 32-bit registers by word index.
//
// fpga_init obtains the register window from the vendor library for one
// load; set_fpga_reg and get_fpga_reg may only be used after it succeeded.
// Every write is logged at LOG_DEBUG except writes to the key-word
// registers, whose values must never reach any output.
#pragma once

#include <cstddef>
#include <cstdint>

#include <exanic/exanic.h>

namespace Quor_R12 {

class CCommonLog;

class CExanicReg {
 public:
  // Registers whose writes are never logged: the key words of both key
  // slots. The support library does not include the register map, so the
  // range is written here, and the library checks at compile time that it
  // is the register map's kFirstKeyWord..kLastKeyWord.
  static constexpr uint32_t kUnloggedFirst = 600;
  static constexpr uint32_t kUnloggedLast = 631;

  static CExanicReg &GetInstance();
  CExanicReg(const CExanicReg &) = delete;
  CExanicReg &operator=(const CExanicReg &) = delete;

  // 0 when the window is available, -1 otherwise (reported at LOG_ERROR).
  int32_t fpga_init(exanic_t *pNicHandler);

  // Stores `val` in register `addr` and returns 0: a store into the mapped
  // window has no failure to report. A store that faults (a card gone from
  // the bus) does not return: the host's signal handler may turn the fault
  // into an exception, which unwinds out of here (the library is built
  // with -fnon-call-exceptions) to the entry point. (The key-word writer
  // tests the result all the same; a failure there must fail the load.)
  int32_t set_fpga_reg(const uint32_t &addr, uint32_t val);

  // The current content of register `addr`, as a bit pattern.
  int32_t get_fpga_reg(const uint32_t &addr);

 private:
  // The debug line of a write, of set_fpga_reg's kept-line text. Out of
  // line, so that set_fpga_reg's frame holds nothing of the line.
  template <const auto &Text>
  __attribute__((noinline)) void LogWrite(uint32_t index, uint32_t val);

  CExanicReg();

  volatile uint32_t *m_pRegisters = nullptr;
  CCommonLog &m_logServer;
};

}  // namespace Quor_R12
