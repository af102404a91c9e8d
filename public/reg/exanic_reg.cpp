#include "public/reg/exanic_reg.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include <exanic/exanic.h>
#include <exanic/util.h>

#include "public/log/CommonLog.h"
#include "public/log/line/log_line.h"
#include "public/log/line/log_position.h"
#include "public/log/line/printable.h"
#include "public/log/line/thread_local_address.h"

// The host process supplies the vendor functions. They are bound weakly so
// that a host without them gets a clear failure instead of a failed load or
// a crash at the first register access.
extern "C" volatile uint32_t *exanic_get_devkit_registers(exanic_t *exanic) __attribute__((weak));
extern "C" const char *exanic_get_last_error(void) __attribute__((weak));

namespace Quor_R12 {

namespace {

const char *VendorErrorText() {
  if (exanic_get_last_error == nullptr) return "(exanic_get_last_error is not supplied by the host)";
  const char *text = exanic_get_last_error();
  return text != nullptr ? text : "(no error text)";
}

}  // namespace

CExanicReg &CExanicReg::GetInstance() {
  static CExanicReg instance;
  return instance;
}

CExanicReg::CExanicReg() : m_logServer(CCommonLog::GetInstance()) {}

int32_t CExanicReg::fpga_init(exanic_t *pNicHandler) {
  if (pNicHandler == nullptr) {
    m_logServer.WriteLog(LOG_ERROR, "[%s:%d][%s] pNicHandler is nullptr", QUOR_LOG_POS);
    return -1;
  }
  if (exanic_get_devkit_registers == nullptr) {
    m_pRegisters = nullptr;
    m_logServer.WriteLog(LOG_ERROR,
                         "[%s:%d][%s] exanic_get_devkit_registers is not supplied by the host "
                         "process (is the exanic library linked?)",
                         QUOR_LOG_POS);
    return -1;
  }
  m_pRegisters = exanic_get_devkit_registers(pNicHandler);
  if (m_pRegisters == nullptr) {
    m_logServer.WriteLog(LOG_ERROR, "[%s:%d][%s] get devkit registers failed, %s", QUOR_LOG_POS,
                         Printable(VendorErrorText()).c_str());
    return -1;
  }
  return 0;
}

int32_t CExanicReg::set_fpga_reg(const uint32_t &addr, uint32_t val) {
  const uint32_t index = addr;  // read once: the volatile store may alias it
  m_pRegisters[index] = val;
  bool keyWord = index >= kUnloggedFirst && index <= kUnloggedLast;
  if (!keyWord && m_logServer.Enabled(LOG_DEBUG)) {
    // The position field as a literal: see LogWrite.
    static constexpr auto kHead = QUOR_LOG_POS_LITERAL(" set_fpga_reg addr: ");
    LogWrite(kHead.text, index, val);
  }
  return 0;
}

// Most lines of a load are a register write's, logged with decoding off,
// so its fixed text is one literal made at compile time, position field
// included, and only the two numbers are formatted, straight into the line
// between its head and trailer. The bytes are those of
// WriteLog(LOG_DEBUG, "[%s:%d][%s] set_fpga_reg addr: %u, val: %u", ...)
// in set_fpga_reg.
template <std::size_t N>
void CExanicReg::LogWrite(const char (&head)[N], uint32_t index, uint32_t val) {
  static constexpr char kMiddle[] = ", val: ";
  // The line up to its numbers (prefix, stamp and `head`) is the same for
  // all of a thread's register lines in one second, so each thread keeps
  // its line, with the stamp's time, and puts that head in again only when
  // the second changes: a line in the same second reads the clock alone.
  struct Line {
    std::time_t second = -1;  // the stamp's that the head holds
    std::tm local = {};       // its broken-down time, which names a log file
    std::size_t headLength = 0;
    // A prefix and its space (under 16), the stamp, the text with two
    // numbers of up to 10 digits, a trailer: far shorter than a line, so
    // never cut.
    char text[16 + sizeof(LogStamp::text) + N + sizeof kMiddle + 2 * 10 + sizeof kLogLineTrailer] = {};
  };
  static_assert(sizeof(Line::text) <= kLogLineSize, "a register line fits");
  thread_local Line t_line;
  Line &line = *AddressOnce(t_line);
  if (line.second != std::time(nullptr)) {
    const LogStamp &stamp = CurrentStamp();
    std::size_t at = PutLineHead(line.text, LOG_DEBUG, stamp);
    std::memcpy(line.text + at, head, N - 1);
    line.headLength = at + N - 1;
    line.local = stamp.local;
    line.second = stamp.second;
  }
  std::size_t at = line.headLength;
  at += FormatDecimal(line.text + at, index);
  std::memcpy(line.text + at, kMiddle, sizeof kMiddle - 1);
  at += sizeof kMiddle - 1;
  at += FormatDecimal(line.text + at, val);
  m_logServer.Emit(line.local, line.text, PutLineTrailer(line.text, at));
}

int32_t CExanicReg::get_fpga_reg(const uint32_t &addr) { return static_cast<int32_t>(m_pRegisters[addr]); }

}  // namespace Quor_R12
