// The configuration stage: config.ini from the working directory into the
// controller's record, and the log path and mask into the logger.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "public/config/IniReader.h"
#include "public/log/line/printable.h"
#include "public/log/stdout_writer.h"
#include "src/contract/address_text.h"
#include "src/contract/config_file.h"
#include "src/contract/config_settings.h"
#include "src/fpga_dce_key.h"

using dce_key::contract::ConfigFailedText;
using dce_key::contract::ConfigFile;
using dce_key::contract::IsWellFormedGroup;
using dce_key::contract::IsWellFormedIpv4;
using dce_key::contract::IsWellFormedLogLevel;
using dce_key::contract::IsWellFormedMac;
using dce_key::contract::IsWellFormedPort;
using dce_key::contract::kConfigFileName;
using dce_key::contract::kConfigSection;
using dce_key::contract::kDefaultLogLevel;
using dce_key::contract::kLogLevelForm;
using dce_key::contract::kLogLevelKey;
using dce_key::contract::kLogPathKey;
using dce_key::contract::MalformedSettingText;
using dce_key::contract::ReadConfigFile;

using Quor_R12::CCommonLog;
using Quor_R12::CIniReader;
using Quor_R12::CUstCharArray;
using Quor_R12::ELOGLEVEL;
using Quor_R12::LOG_DEBUG;
using Quor_R12::LOG_ERROR;
using Quor_R12::LOG_WARNING;
using Quor_R12::Printable;

namespace {

// What a setting's text must be to be read without a warning, and how
// the warning names that form.
struct Rule {
  bool (*wellFormed)(const std::string &text);
  const char *form;
};
constexpr Rule kAnyText = {nullptr, nullptr};
constexpr Rule kMask = {IsWellFormedLogLevel, kLogLevelForm};
constexpr Rule kPort = {IsWellFormedPort, "a decimal number 0 to 65535"};
constexpr Rule kMac = {IsWellFormedMac, "six two-digit hex pairs joined by ':'"};
constexpr Rule kIpv4 = {IsWellFormedIpv4, "four decimal parts 0 to 255 joined by '.'"};
constexpr Rule kGroup = {IsWellFormedGroup, "an IPv4 address, ':' and a port 0 to 65535"};

// Where a setting goes in the record; its type says how its text is
// stored (see ReadSetting).
using Field = std::variant<std::string R12DceConfigInfo::*, ELOGLEVEL R12DceConfigInfo::*, uint16_t R12DceConfigInfo::*,
                           CUstCharArray<256> R12DceConfigInfo::*>;

// The debug line that shows a setting once all are read: the multicast
// groups' lines come first, as "ReadConfig KEY=VALUE", then "KEY[VALUE]".
enum class Shown { kNot, kReadConfig, kBracketed };

struct Setting {
  const char *key;
  const char *defaultText;  // what a missing key reads as
  Rule rule;
  Field field;
  Shown shown;
  int line;  // the position its lines report
};

// Every setting of [config], in the order they are read: the log's first,
// so that what follows is logged where and as config.ini says.
constexpr Setting kSettings[] = {
    {kLogPathKey, "", kAnyText, &R12DceConfigInfo::log_path, Shown::kBracketed, __LINE__},
    {kLogLevelKey, kDefaultLogLevel, kMask, &R12DceConfigInfo::log_level, Shown::kBracketed, __LINE__},
    {"level2_netport", "0", kPort, &R12DceConfigInfo::level2_netport, Shown::kBracketed, __LINE__},
    {"DSTMAC", "", kMac, &R12DceConfigInfo::DSTMAC, Shown::kNot, __LINE__},
    {"DSTIP", "", kIpv4, &R12DceConfigInfo::DSTIP, Shown::kNot, __LINE__},
    {"DSTPORT", "0", kPort, &R12DceConfigInfo::DSTPORT, Shown::kNot, __LINE__},
    {"SRCMAC", "", kMac, &R12DceConfigInfo::SRCMAC, Shown::kNot, __LINE__},
    {"SRCIP", "", kIpv4, &R12DceConfigInfo::SRCIP, Shown::kNot, __LINE__},
    {"SRCPORT", "0", kPort, &R12DceConfigInfo::SRCPORT, Shown::kNot, __LINE__},
    {"multi_ipport_A", "239.8.8.8:12581", kGroup, &R12DceConfigInfo::multi_ipport_A, Shown::kReadConfig, __LINE__},
    {"multi_ipport_B", "239.8.8.9:12581", kGroup, &R12DceConfigInfo::multi_ipport_B, Shown::kReadConfig, __LINE__},
};

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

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
void WarnUnknownKeys(CCommonLog &log, const char *func, const CIniReader &reader) {
  // Measured once, so that most comparisons stop at the length.
  std::string_view known[std::size(kSettings)];
  for (std::size_t i = 0; i < std::size(kSettings); ++i) known[i] = kSettings[i].key;
  std::size_t unknown = 0;
  for (const std::string &key : reader.KeysOf(kConfigSection)) {
    bool read = std::find(std::begin(known), std::end(known), key) != std::end(known);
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

// Reads `setting` into `info`. A malformed value is still used exactly as
// it reads, but says so once: a mistyped address would otherwise make the
// card filter the wrong traffic without a word. The log's own two settings
// take effect at once, the mask after its own warning, so that a mask that
// silences the logger still leaves the line that says why. `func` is the
// configuration stage's name, which the lines carry.
void ReadSetting(const Setting &setting, CIniReader &reader, const Quor_R12::Writers &writers, R12DceConfigInfo &info,
                 CCommonLog &log, const char *func) {
  std::string text = reader.ReadString(kConfigSection, setting.key, setting.defaultText);
  auto judge = [&](const char *value) {
    if (setting.rule.wellFormed == nullptr || setting.rule.wellFormed(value)) return;
    log.WriteLog(LOG_WARNING, "[%s:%d] [%s] %s", __FILE__, setting.line, func,
                 MalformedSettingText(setting.key, value, setting.rule.form).c_str());
  };
  std::visit(Overloaded{
                 [&](std::string R12DceConfigInfo::*path) {
                   info.*path = text;
                   log.SetLogPath(info.*path, writers);
                 },
                 // Numbers are read as atoi reads them; the 16-bit ones keep
                 // the low bits.
                 [&](ELOGLEVEL R12DceConfigInfo::*mask) {
                   judge(text.c_str());
                   info.*mask = static_cast<ELOGLEVEL>(CIniReader::AtoiBits(text.c_str()));
                   log.SetLogLevel(info.*mask);
                 },
                 [&](uint16_t R12DceConfigInfo::*number) {
                   judge(text.c_str());
                   info.*number = static_cast<uint16_t>(CIniReader::AtoiBits(text.c_str()));
                 },
                 // Judged as stored, cut to its field; an empty one is a
                 // register left at 0, and no fault.
                 [&](CUstCharArray<256> R12DceConfigInfo::*address) {
                   CUstCharArray<256> &stored = info.*address;
                   stored.UnSafeCopyFrom(text.c_str());
                   if (stored.c_str()[0] != '\0') judge(stored.c_str());
                 },
             },
             setting.field);
}

// A setting's value as its debug line shows it.
std::string ShownValue(const R12DceConfigInfo &info, const Field &field) {
  return std::visit(Overloaded{
                        [&](std::string R12DceConfigInfo::*text) { return Printable(info.*text); },
                        [&](ELOGLEVEL R12DceConfigInfo::*mask) { return std::to_string(static_cast<int>(info.*mask)); },
                        [&](uint16_t R12DceConfigInfo::*number) { return std::to_string(info.*number); },
                        [&](CUstCharArray<256> R12DceConfigInfo::*text) { return Printable((info.*text).c_str()); },
                    },
                    field);
}

}  // namespace

void dce_key::loader::ReleaseConfigParse() {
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
  for (const Setting &setting : kSettings) ReadSetting(setting, reader, file.writers, info, log, __func__);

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
  if (!reader.HasSection(kConfigSection)) {
    log.WriteLog(LOG_WARNING, "[%s:%d] [%s] config.ini has no [config] section: every setting takes its default",
                 QUOR_LOG_POS);
  }
  WarnLostSettings(log, __func__, reader);
  // One line per key, however many sections hold it.
  for (const Setting &setting : kSettings) {
    std::vector<std::string> sections = reader.SectionsHolding(setting.key, kConfigSection);
    if (sections.empty()) continue;
    log.WriteLog(LOG_WARNING, "[%s:%d] [%s] config.ini: %s in section [%s]%s is ignored; only [config] is read",
                 QUOR_LOG_POS, setting.key, Printable(sections[0]).c_str(),
                 AndMore(sections.size() - 1, "sections").c_str());
  }
  WarnUnknownKeys(log, __func__, reader);

  for (Shown shown : {Shown::kReadConfig, Shown::kBracketed}) {
    for (const Setting &setting : kSettings) {
      if (setting.shown != shown) continue;
      log.WriteLog(LOG_DEBUG, shown == Shown::kReadConfig ? "[%s:%d] [%s] ReadConfig %s=%s" : "[%s:%d] [%s] %s[%s]",
                   __FILE__, setting.line, __func__, setting.key, ShownValue(info, setting.field).c_str());
    }
  }
  return 0;
}
