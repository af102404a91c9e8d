#include "src/fpga_dce_key.h"

#include <cstdio>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <system_error>

#include "include/dce_key.h"
#include "public/file/trusted_file.h"
#include "public/log/CommonLog.h"
#include "public/log/line/kept_line.h"
#include "public/log/line/log_position.h"
#include "public/log/line/printable.h"
#include "public/log/stdout_writer.h"
#include "public/log/write_signals.h"
#include "public/reg/exanic_reg.h"
#include "src/contract/address_text.h"
#include "src/contract/key_file.h"
#include "src/contract/version_message.h"
#include "src/read_dce_key.h"
#include "src/scratch_registers.h"

using dce_key::contract::CurrentKeyFilePath;
using dce_key::contract::EncodeGroup;
using dce_key::contract::EncodeIpv4;
using dce_key::contract::EncodeMac;
using dce_key::contract::GroupAddress;
using dce_key::contract::KeySlot;
using dce_key::contract::kFirstKeyWord;
using dce_key::contract::kLastKeyWord;
using dce_key::contract::MacWords;
using dce_key::contract::SlotFor;
using dce_key::loader::ClearScratchRegisters;
using dce_key::loader::kDceKeyVersion;
using dce_key::loader::ReleaseConfigParse;

using Quor_R12::CCommonLog;
using Quor_R12::CExanicReg;
using Quor_R12::LOG_DEBUG;
using Quor_R12::LOG_ERROR;
using Quor_R12::LOG_INFO;

// The register store, in the support library, states the key-word range
// for itself; it must leave exactly the register map's key words out of its
// log lines.
static_assert(CExanicReg::kUnloggedFirst == kFirstKeyWord && CExanicReg::kUnloggedLast == kLastKeyWord,
              "the unlogged registers are the key words of the A and B slots");

const char dce_key::loader::kDceKeyVersion[] = __DATE__ " " __TIME__ " V" DCE_KEY_VERSION_STRING ".0";

CFPGADceKey::CFPGADceKey() : m_dceConfigInfo(), m_nic(nullptr) {}

CFPGADceKey::~CFPGADceKey() = default;

void CFPGADceKey::SetNic(exanic_t *nic) { m_nic = nic; }

namespace {

// The registers of one end of the level-2 traffic.
struct EndpointRegisters {
  uint32_t macLow, macHigh, ipLow, ipHigh, portLow, portHigh;
};

constexpr EndpointRegisters kDestination = {L2_NET_DST_MAC_LOW, L2_NET_DST_MAC_HIGH, L2_NET_DST_IP_LOW,
                                            L2_NET_DST_IP_HIGH, L2_NET_DST_PORT_LOW, L2_NET_DST_PORT_HIGH};
constexpr EndpointRegisters kSource = {L2_NET_SRC_MAC_LOW, L2_NET_SRC_MAC_HIGH, L2_NET_SRC_IP_LOW,
                                       L2_NET_SRC_IP_HIGH, L2_NET_SRC_PORT_LOW, L2_NET_SRC_PORT_HIGH};

// Written in the load's fixed order: MAC low, MAC high, IP high, IP low,
// port high, port low; the high halves of address and port are 0.
void WriteEndpoint(const EndpointRegisters &r, const MacWords &macWords, uint32_t ipWord, uint16_t port) {
  CExanicReg &reg = CExanicReg::GetInstance();
  reg.set_fpga_reg(r.macLow, macWords.low);
  reg.set_fpga_reg(r.macHigh, macWords.high);
  reg.set_fpga_reg(r.ipHigh, 0);
  reg.set_fpga_reg(r.ipLow, ipWord);
  reg.set_fpga_reg(r.portHigh, 0);
  reg.set_fpga_reg(r.portLow, port);
}

// From the control reset until the decode switch is stored, standard output
// may not hold the card off decoding: a reader that stalls gets its lines
// right after the switch, or when the load ends without it.
class StdoutHeldWhileDecodingOff {
 public:
  explicit StdoutHeldWhileDecodingOff(CCommonLog &log) : m_log(log) { m_log.HoldStdout(); }
  ~StdoutHeldWhileDecodingOff() { Release(); }
  StdoutHeldWhileDecodingOff(const StdoutHeldWhileDecodingOff &) = delete;
  StdoutHeldWhileDecodingOff &operator=(const StdoutHeldWhileDecodingOff &) = delete;

  void Release() noexcept {
    if (!m_held) return;
    m_held = false;
    try {
      m_log.ReleaseStdout();
    } catch (const std::system_error &) {
      // The lock failed: the waiting lines go out with the next call's.
    }
  }

 private:
  CCommonLog &m_log;
  bool m_held = true;
};

// The records hold key bytes only while this load needs them: whichever way
// Init ends (done, a failed stage or write, an exception), the keys are
// wiped, so that no copy outlives the call but the card's own registers.
struct KeysWipedAtExit {
  ~KeysWipedAtExit() { CReadDceKey::GetInstance().WipeKeys(); }
};

// Once the library's exit-time clean-up has begun (the host exits while this
// call is held, on a full stdout pipe say), the call goes no further and
// leaves the card as it is: true, after `line` on standard output, since
// the logger writes no line any more.
bool StoppedByCleanUp(const char *line, std::size_t length) {
  if (!CCommonLog::GetInstance().ClosedForGood()) return false;
  Quor_R12::WriteToStdout(line, length);
  return true;
}

}  // namespace

int32_t CFPGADceKey::Init(const std::string &filename) {
  CCommonLog &log = CCommonLog::GetInstance();
  KeysWipedAtExit wipeKeys;
  // Asked before each stage.
  static constexpr auto kStopped =
      QUOR_LOG_POS_LITERAL(" stopped: the library's exit-time clean-up has begun; the card is not touched further\n");
  auto stopped = [] { return StoppedByCleanUp(kStopped.text, kStopped.kLength); };

  if (stopped()) return -1;
  if (_ReadConfig() != 0) {
    static const char kLine[] = "Init, _ReadConfig failed \n";
    Quor_R12::WriteToStdout(kLine, sizeof kLine - 1);
    return -1;
  }
  if (stopped()) return -1;
  CReadDceKey &keys = CReadDceKey::GetInstance();
  if (keys.read_from_file(filename) != 0) {
    log.WriteLog(LOG_ERROR, "[%s:%d] [%s] read_from_file is error.", QUOR_LOG_POS);
    return -1;
  }
  if (m_nic == nullptr) {
    log.WriteLog(LOG_ERROR, "[%s:%d][%s] nic is nullptr.", QUOR_LOG_POS);
    return -1;
  }
  if (stopped()) return -1;
  CExanicReg &reg = CExanicReg::GetInstance();
  if (reg.fpga_init(m_nic) != 0) {
    log.WriteLog(LOG_ERROR, "[%s:%d][%s] fpga_init is fail.", QUOR_LOG_POS);
    return -1;
  }

  // The texts' parsing, pure and silent (their warnings were the
  // configuration stage's), done while decoding is still on.
  const NetworkWords network = {EncodeMac(m_dceConfigInfo.DSTMAC.c_str()), EncodeMac(m_dceConfigInfo.SRCMAC.c_str()),
                                EncodeIpv4(m_dceConfigInfo.DSTIP.c_str()), EncodeIpv4(m_dceConfigInfo.SRCIP.c_str())};
  const GroupAddress groupA = EncodeGroup(m_dceConfigInfo.multi_ipport_A.c_str());
  const GroupAddress groupB = EncodeGroup(m_dceConfigInfo.multi_ipport_B.c_str());

  // Decoding stays off from here until every register of the load is set.
  if (stopped()) return -1;
  StdoutHeldWhileDecodingOff heldStdout(log);
  reg.set_fpga_reg(DCE_PORT_KEY_ENABLE, 0);
  reg.set_fpga_reg(DCE_KEY_DECODE_SWITCH, 0);
  reg.set_fpga_reg(DCE_KEY_NEXT_SEQ_NO, 0);

  if (stopped()) return -1;
  _SetNetWork(network);
  if (stopped()) return -1;
  _SetRegIpAndPort(LEVEL2_MULTI_IP_A, LEVEL2_MULTI_PORT_A, groupA);
  _SetRegIpAndPort(LEVEL2_MULTI_IP_B, LEVEL2_MULTI_PORT_B, groupB);

  // Each record goes into the slot its key mode names, whatever its place
  // in the file; the slot's enable bit is set before its words.
  for (const DceKey *key : {&keys.get_A_dce_key(), &keys.get_B_dce_key()}) {
    const KeySlot *slot = SlotFor(key->key_mode);
    if (slot == nullptr) continue;
    if (stopped()) return -1;
    uint32_t bit = m_dceConfigInfo.level2_netport == 0 ? slot->enableBitPort0 : slot->enableBitOtherPort;
    reg.set_fpga_reg(DCE_PORT_KEY_ENABLE, static_cast<uint32_t>(reg.get_fpga_reg(DCE_PORT_KEY_ENABLE)) | bit);
    if (!writeKeyToFpga(*key, slot->firstWord, slot->modeRegister)) {
      log.WriteLog(LOG_ERROR, "[%s:%d][%s] Failed to write %c source key to FPGA.", QUOR_LOG_POS, slot->name);
      return -1;
    }
  }

  // The store comes before its debug line: when that line's lock fails
  // (std::system_error), the card is keyed all the same, and so reported.
  if (stopped()) return -1;
  try {
    reg.set_fpga_reg(DCE_KEY_DECODE_SWITCH, 1);
  } catch (const std::system_error &) {
  }
  heldStdout.Release();
  return 0;
}

void CFPGADceKey::_SetNetWork(const NetworkWords &words) {
  WriteEndpoint(kDestination, words.dstMac, words.dstIp, m_dceConfigInfo.DSTPORT);
  WriteEndpoint(kSource, words.srcMac, words.srcIp, m_dceConfigInfo.SRCPORT);
}

int32_t CFPGADceKey::_SetRegIpAndPort(uint32_t ipReg, uint32_t portReg, const GroupAddress &group) {
  CExanicReg &reg = CExanicReg::GetInstance();
  reg.set_fpga_reg(ipReg, group.ip);
  reg.set_fpga_reg(portReg, group.port);
  return 0;
}

bool CFPGADceKey::writeKeyToFpga(const _dce_key &key, uint32_t startAddr, uint32_t modeAddr) const {
  CCommonLog &log = CCommonLog::GetInstance();
  try {
    CExanicReg &reg = CExanicReg::GetInstance();
    // The store reports no failure today; each result is still tested,
    // since a store that reported one must fail the load, not pass it.
    for (uint32_t i = 0; i < DCE_KEY_LEN; ++i) {
      // Little-endian: the first byte of each four is the least significant.
      const uint8_t *b = &key.newKey[4 * i];
      uint32_t word = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
      if (reg.set_fpga_reg(startAddr + i, word) != 0) {
        log.WriteLog(LOG_ERROR, "[%s:%d][%s] Failed to write key[%u] to FPGA register %u", QUOR_LOG_POS, i,
                     startAddr + i);
        return false;
      }
    }
    if (reg.set_fpga_reg(modeAddr, static_cast<uint32_t>(key.meth)) != 0) {
      log.WriteLog(LOG_ERROR, "[%s:%d][%s] Failed to write key mode to FPGA register %u", QUOR_LOG_POS, modeAddr);
      return false;
    }
    if (log.Enabled(LOG_DEBUG)) {
      // The bytes of WriteLog(LOG_DEBUG, "[%s:%d][%s] Successfully wrote key
      // to FPGA (start=%u, mode=%u)", QUOR_LOG_POS, startAddr, modeAddr),
      // made as set_fpga_reg's lines are. Two a call: made afresh here, not
      // kept by the thread, whose thread-locals stay few and small.
      static constexpr Quor_R12::KeptLineText kLine(
          LOG_DEBUG, QUOR_LOG_POS_LITERAL(" Successfully wrote key to FPGA (start="), ", mode=", ")");
      Quor_R12::KeptLine<kLine> line;
      log.WriteKept(line, startAddr, modeAddr);
    }
    return true;
  } catch (const std::exception &e) {
    log.WriteLog(LOG_ERROR, "[%s:%d][%s] Exception while writing key to FPGA: %s", QUOR_LOG_POS,
                 Quor_R12::Printable(e.what()).c_str());
    return false;
  }
}

namespace {

// Whole calls must not overlap: they share the key records and the card.
std::mutex &CallMutex() {
  static std::mutex mutex;
  return mutex;
}

// Made when the library is loaded, so its end comes at the unloading or the
// process's exit. The configuration's kept parse is freed then, unless a
// call holds it: a thread still in a call finds it whole (and the library
// closed, at its next stage). In a forked child the lock may be held by a
// thread the child does not have; the parse then stays to the process's end.
struct ConfigParseReleasedAtExit {
  ~ConfigParseReleasedAtExit() {
    std::unique_lock<std::mutex> noCallInFlight(CallMutex(), std::try_to_lock);
    if (noCallInFlight.owns_lock()) ReleaseConfigParse();
  }
} g_configParseReleasedAtExit;

// Reports an exception that would otherwise leave the C entry point; on the
// logger when it still works, on standard error when it does not.
int ReportEscaped(const char *func, int line, const char *what) {
  try {
    CCommonLog::GetInstance().WriteLog(LOG_ERROR, "[%s:%d] [%s] load stopped by an exception: %s", __FILE__, line, func,
                                       Quor_R12::Printable(what).c_str());
  } catch (...) {
    // The text goes out only escaped, and escaping it may be what failed.
    std::fprintf(stderr, "[%s:%d] [%s] load stopped by an exception (logger unavailable)\n", __FILE__, line, func);
  }
  return -1;
}

// Cancellation is off for the whole call: a cancel that the host had pending
// at the call, or sends during it, acts at the thread's next cancellation
// point after the call. No load is cut inside its decode-off window, and no
// forced unwind crosses the library.
class NoCancellation {
 public:
  NoCancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_hostState); }
  ~NoCancellation() { pthread_setcancelstate(m_hostState, nullptr); }
  NoCancellation(const NoCancellation &) = delete;
  NoCancellation &operator=(const NoCancellation &) = delete;

 private:
  int m_hostState = PTHREAD_CANCEL_ENABLE;
};

// The last thing a call does, on every path: see ClearScratchRegisters.
struct RegistersClearedAtReturn {
  ~RegistersClearedAtReturn() { ClearScratchRegisters(); }
};

// Set while this thread is inside a call. A call that finds it set was made
// from a signal handler that interrupted that call: it would wait for ever
// on the locks the interrupted call holds, or on the stdout write that holds
// it, so it returns at once and touches nothing.
thread_local bool t_inACall = false;

class InACall {
 public:
  InACall() { t_inACall = true; }
  ~InACall() { t_inACall = false; }
  InACall(const InACall &) = delete;
  InACall &operator=(const InACall &) = delete;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int dce_key_init(exanic_t *nic) {
  if (t_inACall) return -1;
  InACall inACall;
  RegistersClearedAtReturn clearedAtReturn;
  NoCancellation noCancellation;
  // The logger is never destroyed, but after the library's exit-time
  // clean-up (an atexit handler of the host's, a thread still calling) its
  // file is closed for good: such a call leaves the card alone.
  if (CCommonLog::GetInstance().ClosedForGood()) {
    static constexpr auto kLine =
        QUOR_LOG_POS_LITERAL(" called after the library's exit-time clean-up; the card is not touched\n");
    Quor_R12::WriteToStdout(kLine.text, kLine.kLength);
    return -1;
  }
  // Once for the whole call, so that no line pays for it (see the shield).
  Quor_R12::WriteSignalShield noWriteSignalsInTheHost;
  try {
    std::lock_guard<std::mutex> oneCallAtATime(CallMutex());
    // Every path of the call (log directory and file, config.ini, the key
    // file) is judged against this one reading of the effective user.
    Quor_R12::EffectiveUserSnapshot effectiveUser;
    CCommonLog &log = CCommonLog::GetInstance();
    if (nic == nullptr) {
      log.WriteLog(LOG_ERROR, "[%s:%d] [%s] nic is nullptr.", QUOR_LOG_POS);
      return -1;
    }
    log.WriteLog(LOG_INFO, "[%s:%d] [%s] " DCE_KEY_VERSION_MESSAGE, QUOR_LOG_POS, kDceKeyVersion);

    auto controller = std::make_unique<CFPGADceKey>();
    controller->SetNic(nic);
    std::string path = CurrentKeyFilePath();
    int32_t result = controller->Init(path);
    if (result != 0) {
      log.WriteLog(LOG_ERROR, "[%s:%d] [%s] Failed to initialize with file: %s", QUOR_LOG_POS,
                   Quor_R12::Printable(path).c_str());
      return result;
    }
    return 0;
  } catch (const abi::__forced_unwind &) {
    throw;  // a thread's exit (pthread_exit in a hook of the host's) goes on
  } catch (const std::exception &e) {
    return ReportEscaped(__func__, __LINE__, e.what());
  } catch (...) {
    return ReportEscaped(__func__, __LINE__, "exception of unknown type");
  }
}
