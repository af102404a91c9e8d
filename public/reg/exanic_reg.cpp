#include "public/reg/exanic_reg.h"

#include <exanic/exanic.h>
#include <exanic/util.h>

#include "public/log/CommonLog.h"
#include "public/log/line/kept_line.h"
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
    // The bytes of WriteLog(LOG_DEBUG, "[%s:%d][%s] set_fpga_reg addr: %u,
    // val: %u", QUOR_LOG_POS, index, val): see LogWrite.
    static constexpr KeptLineText kLine(LOG_DEBUG, QUOR_LOG_POS_LITERAL(" set_fpga_reg addr: "), ", val: ", "");
    LogWrite<kLine>(index, val);
  }
  return 0;
}

// Most lines of a load are a register write's, logged with decoding off, so
// each thread keeps its register line: within a second, a line reads the
// clock and formats its two numbers, and the rest is already in place.
template <const auto &Text>
void CExanicReg::LogWrite(uint32_t index, uint32_t val) {
  thread_local KeptLine<Text> t_line;
  m_logServer.WriteKept(*AddressOnce(t_line), index, val);
}

int32_t CExanicReg::get_fpga_reg(const uint32_t &addr) { return static_cast<int32_t>(m_pRegisters[addr]); }

}  // namespace Quor_R12
