// The configuration stage: config.ini from the working directory into the
// controller's record, and the log path and mask into the logger.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "public/config/IniReader.h"
#include "public/log/line/printable.h"
#include "public/log/stdout_writer.h"
#include "src/contract/address_text.h"
#include "src/contract/config_file.h"
#include "src/fpga_dce_key.h"

using Quor_R12::CCommonLog;
using Quor_R12::CIniReader;
using Quor_R12::CUstCharArray;
using Quor_R12::ELOGLEVEL;
using Quor_R12::LOG_DEBUG;
using Quor_R12::LOG_ERROR;
using Quor_R12::LOG_WARNING;
using Quor_R12::Printable;

namespace {

constexpr char kSection[] = "config";
constexpr char kMacForm[] = "six two-digit hex pairs joined by ':'";
constexpr char kIpForm[] = "four decimal parts 0 to 255 joined by '.'";
constexpr char kGroupForm[] = "an IPv4 address, ':' and a port 0 to 65535";
constexpr char kPortForm[] = "a decimal number 0 to 65535";

// The warnings that one file can repeat without end (lost settings, unknown
// keys) list this many, then count the rest in one line. With one line for
// CR-only line ends, one for a missing [config], one per key read for its
// malformed value and one for its sections outside [config], a call's
// configuration writes at most 1 + 1 + 10 + 11 + 11 + 11 = 45 warning lines.
constexpr std::size_t kMostListed = 10;

// " and N more <what>", or "" when there are no more.
std::string AndMore(std::size_t more, const char *what) {
  return more == 0 ? std::string() : " and " + std::to_string(more) + " more " + what;
}

// Settings that the INI rules put out of reach on a line holding '[' and
// ']', one warning per key with the number of its lines. `func` is the
// configuration stage's name, which the lines carry.
void WarnLostSettings(CCommonLog &log, const char *func, const CIniReader &reader) {
  struct Lost {
    std::string key;
    std::size_t firstLine, lines;
  };
  std::vector<Lost> keys;  // in the order of their first line
  std::map<std::string, std::size_t> index;
  for (const CIniReader::LostSetting &lost : reader.LostSettings()) {
    auto found = index.emplace(lost.key, keys.size());
    if (found.second) keys.push_back({lost.key, lost.line, 0});
    ++keys[found.first->second].lines;
  }
  for (std::size_t i = 0; i < keys.size() && i < kMostListed; ++i) {
    log.WriteLog(LOG_WARNING,
                 "[%s:%d] [%s] config.ini: %s on line %zu%s is lost: a line holding '[' and ']' is never a setting",
                 __FILE__, __LINE__, func, Printable(keys[i].key).c_str(), keys[i].firstLine,
                 AndMore(keys[i].lines - 1, "lines").c_str());
  }
  if (keys.size() > kMostListed) {
    log.WriteLog(LOG_WARNING, "[%s:%d] [%s] config.ini: %zu more keys on lines holding '[' and ']' are lost", __FILE__,
                 __LINE__, func, keys.size() - kMostListed);
  }
}

// Keys in [config] that no setting reads: mistyped or wrongly cased.
void WarnUnknownKeys(CCommonLog &log, const char *func, const CIniReader &reader,
                     const std::vector<const char *> &keysRead) {
  // Measured once, so that most comparisons stop at the length.
  const std::vector<std::string_view> known(keysRead.begin(), keysRead.end());
  std::size_t unknown = 0;
  for (const std::string &key : reader.KeysOf(kSection)) {
    bool read = std::find(known.begin(), known.end(), key) != known.end();
    if (read || ++unknown > kMostListed) continue;
    log.WriteLog(LOG_WARNING,
                 "[%s:%d] [%s] config.ini: %s in [config] is ignored: no setting has that name "
                 "(names are case-sensitive)",
                 __FILE__, __LINE__, func, Printable(key).c_str());
  }
  if (unknown > kMostListed) {
    log.WriteLog(LOG_WARNING,
                 "[%s:%d] [%s] config.ini: %zu more keys in [config] are ignored: no setting has their names", __FILE__,
                 __LINE__, func, unknown - kMostListed);
  }
}

// The parse of the config.ini text the last call read, used again when the
// next call reads the same bytes: a host's calls mostly find the file as
// it was, and parsing is a fifth of a call's work. Any other text is parsed
// afresh. The file is still opened, judged and read whole on every call;
// only its parse is kept. Calls run one at a time (dce_key_init holds its
// call mutex), so the cache needs no lock of its own.
struct ParseCache {
  CIniReader reader;
  std::string text;
  bool parsed = false;
};

// Built in place and never destroyed, as the logger is: a thread may still
// be in a call while the process exits. Its content is released instead,
// when no call holds it (ReleaseConfigParse).
ParseCache &Cache() {
  alignas(ParseCache) static unsigned char storage[sizeof(ParseCache)];
  static ParseCache *cache = new (storage) ParseCache;
  return *cache;
}

CIniReader &Parsed(const std::string &text) {
  ParseCache &cache = Cache();
  if (!cache.parsed || text != cache.text) {
    cache.parsed = false;  // until the parse below is complete
    cache.reader.ReadConfigText(text);
    cache.text = text;
    cache.parsed = true;
  }
  return cache.reader;
}

}  // namespace

void ReleaseConfigParse() {
  // Rebuilt in place, empty: every block the parse held is freed.
  ParseCache &cache = Cache();
  cache.~ParseCache();
  new (&cache) ParseCache;
}

int32_t CFPGADceKey::_ReadConfig() {
  CCommonLog &log = CCommonLog::GetInstance();
  ConfigFile file = ReadConfigFile(kConfigFileName);
  if (file.outcome != ConfigFile::kRead) {
    if (file.outcome != ConfigFile::kCannotOpen) {
      log.WriteLog(LOG_ERROR, "[%s:%d] [%s] Refusing %s: %s", QUOR_LOG_POS, kConfigFileName, file.reason.c_str());
    }
    std::string line = ConfigFailedText() + " \n";
    Quor_R12::WriteToStdout(line.data(), line.size());
    return -1;
  }
  CIniReader &reader = Parsed(file.text);
  R12DceConfigInfo &info = m_dceConfigInfo;
  std::vector<const char *> keysRead;
  keysRead.reserve(16);  // the stage reads eleven keys

  // A malformed setting is still used exactly as it reads, but says so
  // once: a mistyped address would otherwise make the card filter the
  // wrong traffic without a word. Each warning gives the line that reads
  // its key.
  const char *func = __func__;
  auto warn = [&](int line, const char *key, const char *text, const char *expected) {
    log.WriteLog(LOG_WARNING, "[%s:%d] [%s] %s", __FILE__, line, func,
                 MalformedSettingText(key, text, expected).c_str());
  };
  // Read as atoi reads it; `defaultValue` when the key is missing.
  auto readNumber = [&](int line, const char *key, int32_t defaultValue, int64_t min, int64_t max,
                        const char *expected) {
    keysRead.push_back(key);
    std::string text = reader.ReadString(kSection, key, std::to_string(defaultValue).c_str());
    if (!IsDecimalInRange(text, min, max)) warn(line, key, text.c_str(), expected);
    // As ReadInt32 reads it, without looking the key up again: a missing
    // key's text is the default's.
    return CIniReader::AtoiBits(text.c_str());
  };
  auto readText = [&](int line, const char *key, const char *defaultText, CUstCharArray<256> &field,
                      bool (*wellFormed)(const std::string &), const char *expected) {
    keysRead.push_back(key);
    field.UnSafeCopyFrom(reader.ReadString(kSection, key, defaultText).c_str());
    if (field.c_str()[0] != '\0' && !wellFormed(field.c_str())) warn(line, key, field.c_str(), expected);
  };
  // The 16-bit settings keep the low bits of what they read.
  auto readPort = [&](int line, const char *key) {
    return static_cast<uint16_t>(readNumber(line, key, 0, 0, 65535, kPortForm));
  };

  keysRead.push_back("log_path");
  info.log_path = reader.ReadString(kSection, "log_path", "");
  log.SetLogPath(info.log_path, file.writers);
  // Checked before the mask applies, so a mask that silences the logger
  // still leaves the line that says why.
  info.log_level = static_cast<ELOGLEVEL>(readNumber(__LINE__, "log_level", 15, INT32_MIN, INT32_MAX, kLogLevelForm));
  log.SetLogLevel(info.log_level);
  info.level2_netport = readPort(__LINE__, "level2_netport");
  readText(__LINE__, "DSTMAC", "", info.DSTMAC, IsWellFormedMac, kMacForm);
  readText(__LINE__, "DSTIP", "", info.DSTIP, IsWellFormedIpv4, kIpForm);
  info.DSTPORT = readPort(__LINE__, "DSTPORT");
  readText(__LINE__, "SRCMAC", "", info.SRCMAC, IsWellFormedMac, kMacForm);
  readText(__LINE__, "SRCIP", "", info.SRCIP, IsWellFormedIpv4, kIpForm);
  info.SRCPORT = readPort(__LINE__, "SRCPORT");
  readText(__LINE__, "multi_ipport_A", "239.8.8.8:12581", info.multi_ipport_A, IsWellFormedGroup, kGroupForm);
  readText(__LINE__, "multi_ipport_B", "239.8.8.9:12581", info.multi_ipport_B, IsWellFormedGroup, kGroupForm);

  // The INI rules stand, but a setting they put out of reach says so: a
  // '[' and ']' in a comment makes a header, losing that line's setting,
  // and every key after it would silently take its default; CR alone ends
  // no line; a mistyped key is read by nothing.
  if (file.text.find('\r') != std::string::npos && file.text.find('\n') == std::string::npos) {
    log.WriteLog(LOG_WARNING,
                 "[%s:%d] [%s] config.ini has carriage returns but no newline, so it reads as one line: "
                 "end its lines with LF or CR LF",
                 QUOR_LOG_POS);
  }
  if (!reader.HasSection(kSection)) {
    log.WriteLog(LOG_WARNING, "[%s:%d] [%s] config.ini has no [config] section: every setting takes its default",
                 QUOR_LOG_POS);
  }
  WarnLostSettings(log, __func__, reader);
  // One line per key, however many sections hold it.
  for (const char *key : keysRead) {
    std::vector<std::string> sections = reader.SectionsHolding(key, kSection);
    if (sections.empty()) continue;
    log.WriteLog(LOG_WARNING, "[%s:%d] [%s] config.ini: %s in section [%s]%s is ignored; only [config] is read",
                 QUOR_LOG_POS, key, Printable(sections[0]).c_str(), AndMore(sections.size() - 1, "sections").c_str());
  }
  WarnUnknownKeys(log, __func__, reader, keysRead);

  log.WriteLog(LOG_DEBUG, "[%s:%d] [%s] ReadConfig multi_ipport_A=%s", QUOR_LOG_POS,
               Printable(info.multi_ipport_A.c_str()).c_str());
  log.WriteLog(LOG_DEBUG, "[%s:%d] [%s] ReadConfig multi_ipport_B=%s", QUOR_LOG_POS,
               Printable(info.multi_ipport_B.c_str()).c_str());
  log.WriteLog(LOG_DEBUG, "[%s:%d] [%s] log_path[%s]", QUOR_LOG_POS, Printable(info.log_path).c_str());
  log.WriteLog(LOG_DEBUG, "[%s:%d] [%s] log_level[%d]", QUOR_LOG_POS, static_cast<int>(info.log_level));
  log.WriteLog(LOG_DEBUG, "[%s:%d] [%s] level2_netport[%d]", QUOR_LOG_POS, static_cast<int>(info.level2_netport));
  return 0;
}
