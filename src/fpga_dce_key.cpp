#include "src/fpga_dce_key.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "include/dce_key.h"
#include "public/log/CommonLog.h"
#include "public/reg/exanic_reg.h"

using Quor_R12::CCommonLog;
using Quor_R12::CExanicReg;
using Quor_R12::LOG_DEBUG;
using Quor_R12::LOG_ERROR;
using Quor_R12::LOG_INFO;

const char kDceKeyVersion[] = __DATE__ " " __TIME__ " V1.1.1.0";

CFPGADceKey::CFPGADceKey() : m_dceConfigInfo(), m_nic(nullptr) {}

CFPGADceKey::~CFPGADceKey() = default;

void CFPGADceKey::SetNic(exanic_t *nic) { m_nic = nic; }

int32_t CFPGADceKey::Init(const std::string &filename) {
  (void)filename;
  CCommonLog &log = CCommonLog::GetInstance();

  if (m_nic == nullptr) {
    log.WriteLog(LOG_ERROR, "[%s:%d][%s] nic is nullptr.", QUOR_LOG_POS);
    return -1;
  }
  CExanicReg &reg = CExanicReg::GetInstance();
  if (reg.fpga_init(m_nic) != 0) {
    log.WriteLog(LOG_ERROR, "[%s:%d][%s] fpga_init is fail.", QUOR_LOG_POS);
    return -1;
  }

  // Decoding stays off from here until every register of the load is set.
  reg.set_fpga_reg(DCE_PORT_KEY_ENABLE, 0);
  reg.set_fpga_reg(DCE_KEY_DECODE_SWITCH, 0);
  reg.set_fpga_reg(DCE_KEY_NEXT_SEQ_NO, 0);

  reg.set_fpga_reg(DCE_KEY_DECODE_SWITCH, 1);
  return 0;
}

std::string KeyFilePath(const std::tm &local) {
  char path[100];
  const char *format = local.tm_hour > 15 ? "/tmp/.dce_%d%02d%02d_pm.bin" : "/tmp/.dce_%d%02d%02d_am.bin";
  std::snprintf(path, sizeof path, format, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return path;
}

namespace {

// Whole calls must not overlap: they share the key records and the card.
std::mutex &CallMutex() {
  static std::mutex mutex;
  return mutex;
}

std::tm LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  return local;
}

// Reports an exception that would otherwise leave the C entry point; on the
// logger when it still works, on standard error when it does not.
int ReportEscaped(const char *func, int line, const char *what) {
  try {
    CCommonLog::GetInstance().WriteLog(LOG_ERROR, "[%s:%d] [%s] load stopped by an exception: %s",
                                       __FILE__, line, func, what);
  } catch (...) {
    std::fprintf(stderr, "[%s:%d] [%s] load stopped by an exception: %s (logger unavailable)\n",
                 __FILE__, line, func, what);
  }
  return -1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int dce_key_init(exanic_t *nic) {
  try {
    std::lock_guard<std::mutex> oneCallAtATime(CallMutex());
    CCommonLog &log = CCommonLog::GetInstance();
    if (nic == nullptr) {
      log.WriteLog(LOG_ERROR, "[%s:%d] [%s] nic is nullptr.", QUOR_LOG_POS);
      return -1;
    }
    log.WriteLog(LOG_INFO, "[%s:%d] [%s] exanic dce version is %s.", QUOR_LOG_POS, kDceKeyVersion);

    auto controller = std::make_unique<CFPGADceKey>();
    controller->SetNic(nic);
    std::string path = KeyFilePath(LocalTimeNow());
    int32_t result = controller->Init(path);
    if (result != 0) {
      log.WriteLog(LOG_ERROR, "[%s:%d] [%s] Failed to initialize with file: %s", QUOR_LOG_POS,
                   path.c_str());
      return result;
    }
    return 0;
  } catch (const std::exception &e) {
    return ReportEscaped(__func__, __LINE__, e.what());
  } catch (...) {
    return ReportEscaped(__func__, __LINE__, "exception of unknown type");
  }
}
