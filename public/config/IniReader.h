// A small INI file reader with typed lookups and defaults.
//
// What it accepts, line by line (a last line without a newline counts):
//  - an empty line, or one whose first character is '#', is ignored;
//  - a line holding a '[' and a ']' anywhere is a section header named by
//    the text between the first '[' and the first ']', verbatim (blanks
//    count); a line whose first ']' comes before its first '[' is ignored;
//  - otherwise, in the text before any '#', "key = value": the key is the
//    text before the first '=', the value all after it, both trimmed of
//    blanks, tabs, CR and LF; a line without '=' or with an empty key is
//    ignored.
// Key lines before the first header belong to the section named "". A
// header seen again continues its section; a later key replaces an earlier
// one. Names are case-sensitive. Values are plain text (no quotes, escapes
// or continuations). A line whose '[' and ']' keep its "key = value" from
// being read (an '=' before the first '[', as in "port=1 # [udp]") is
// remembered as a lost setting, so that a caller can say so; so is one
// after a header's ']' ("[config] port=1").
//
// Numbers read as the C library reads them from the start of the value:
// ReadInt32 and ReadUInt16 as atoi (leading blanks, a sign, digits, the rest
// ignored, 0 when there are none), ReadUInt16 keeping the low 16 bits;
// ReadInt64 as strtoll, ReadUInt32 as strtoll keeping the low 32 bits;
// ReadFloat and ReadDouble as strtof and strtod. A missing section or key
// gives the default; a key with an empty value gives "" or 0.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "public/file/file.h"

namespace Quor_R12 {

class CIniReader {
 public:
  CIniReader() = default;
  ~CIniReader() = default;

  // Replaces the content with the file's. False, leaving the content empty,
  // when the file cannot be opened or read to its end, or is not a regular
  // file (a FIFO, device or directory): half a configuration must not pass
  // for a whole one, and opening never blocks.
  bool ReadConfig(const std::string &filename) {
    m_configMap.clear();
    m_lostSettings.clear();
    std::string text;
    if (!ReadWholeFile(filename, &text).ok()) return false;
    ReadConfigText(text);
    return true;
  }

  // Replaces the content with that of INI text already read, for a caller
  // that judges the file itself before it is parsed.
  void ReadConfigText(const std::string &text) {
    m_configMap.clear();
    m_lostSettings.clear();
    // The section being filled; key lines before any header go to "",
    // which only a key line creates.
    Section *current = nullptr;
    const std::string_view all(text);
    std::size_t number = 0;
    for (std::size_t at = 0; at < all.size();) {
      std::size_t end = all.find('\n', at);
      if (end == std::string_view::npos) end = all.size();
      std::string_view line = all.substr(at, end - at), section, key, value;
      const bool used = AnalyseLine(line, section, key, value);
      at = end + 1;
      ++number;
      if (!used || key.empty()) {
        std::string_view lost = LostKey(line);
        if (!lost.empty()) m_lostSettings.push_back({number, std::string(lost)});
      }
      if (!used) continue;
      if (key.empty()) {
        current = &m_configMap[std::string(section)];
      } else {
        if (current == nullptr) current = &m_configMap[std::string()];
        (*current)[std::string(key)].assign(value.data(), value.size());
      }
    }
  }

  bool HasSection(const char *section) const { return m_configMap.count(Name(section)) != 0; }

  // The keys of `section`, in name order; none when it is missing.
  std::vector<std::string> KeysOf(const char *section) const {
    std::vector<std::string> keys;
    auto found = m_configMap.find(section);
    if (found == m_configMap.end()) return keys;
    keys.reserve(found->second.size());
    for (const auto &entry : found->second) keys.push_back(entry.first);
    return keys;
  }

  // A setting on a line that the brackets made a header (or a line to
  // ignore), in the order of the file; lines count from 1.
  struct LostSetting {
    std::size_t line;
    std::string key;
  };
  const std::vector<LostSetting> &LostSettings() const { return m_lostSettings; }

  // The sections, other than `except`, that hold the key `item`.
  std::vector<std::string> SectionsHolding(const char *item, const char *except) const {
    std::vector<std::string> sections;
    const std::string_view key = Name(item), skipped = Name(except);
    for (const auto &entry : m_configMap) {
      if (entry.first != skipped && entry.second.count(key) != 0) sections.push_back(entry.first);
    }
    return sections;
  }

  std::string ReadString(const char *section, const char *item, const char *default_value) {
    std::string value;
    if (ReadCommon(section, item, value)) return value;
    return default_value != nullptr ? default_value : "";
  }

  int32_t ReadInt32(const char *section, const char *item, int32_t default_value) {
    return ReadNumber(section, item, default_value, [](const char *v) { return AtoiBits(v); });
  }

  uint16_t ReadUInt16(const char *section, const char *item, uint16_t default_value) {
    return ReadNumber(section, item, default_value, [](const char *v) { return static_cast<uint16_t>(AtoiBits(v)); });
  }

  uint32_t ReadUInt32(const char *section, const char *item, uint32_t default_value) {
    return ReadNumber(section, item, default_value,
                      [](const char *v) { return static_cast<uint32_t>(std::strtoll(v, nullptr, 10)); });
  }

  int64_t ReadInt64(const char *section, const char *item, int64_t default_value) {
    return ReadNumber(section, item, default_value,
                      [](const char *v) { return static_cast<int64_t>(std::strtoll(v, nullptr, 10)); });
  }

  float ReadFloat(const char *section, const char *item, float default_value) {
    return ReadNumber(section, item, default_value, [](const char *v) { return std::strtof(v, nullptr); });
  }

  double ReadDouble(const char *section, const char *item, double default_value) {
    return ReadNumber(section, item, default_value, [](const char *v) { return std::strtod(v, nullptr); });
  }

  // How ReadInt32 reads a value, for a caller that has its text already:
  // atoi's result, without atoi's undefined behaviour on overflow, the low
  // 32 bits of the number strtol reads.
  static int32_t AtoiBits(const char *value) { return static_cast<int32_t>(std::strtol(value, nullptr, 10)); }

  // True for a header (`section` set, `key` empty) or a key line (`key`
  // and `value` set); false for a line to ignore. The views point into
  // `line`.
  static bool AnalyseLine(std::string_view line, std::string_view &section, std::string_view &key,
                          std::string_view &value) {
    if (line.empty() || line[0] == '#') return false;
    std::size_t open = line.find('['), close = line.find(']');
    if (open != std::string_view::npos && close != std::string_view::npos) {
      if (close < open) return false;
      section = line.substr(open + 1, close - open - 1);
      key = std::string_view();
      return true;
    }
    return KeyLine(line, key, value) != std::string_view::npos && !key.empty();
  }

 private:
  // Without leading and trailing blanks, tabs, CR and LF.
  static std::string_view Trim(std::string_view text) {
    const char *blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::string_view();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
  }

  // Reads `line` as a key line: the position of its '=' (npos when it has
  // none before a '#'), with the trimmed key and value around it.
  static std::size_t KeyLine(std::string_view line, std::string_view &key, std::string_view &value) {
    std::string_view text = line.substr(0, line.find('#'));
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return equals;
    key = Trim(text.substr(0, equals));
    value = Trim(text.substr(equals + 1));
    return equals;
  }

  // The key that a line holding '[' and ']' would set: read as a key line
  // with its '=' before the first '[' ("port=1 # [udp]"), or else the
  // text after a header's ']', before any '#' ("[config] port=1") and any
  // CR (a file of CR line ends is one line, said on its own); empty for
  // any other line.
  static std::string_view LostKey(std::string_view line) {
    const std::size_t open = line.find('['), close = line.find(']');
    if (line.empty() || line[0] == '#' || open == std::string_view::npos || close == std::string_view::npos) {
      return std::string_view();
    }
    std::string_view key, value;
    std::size_t equals = KeyLine(line, key, value);
    if (equals != std::string_view::npos && equals < open && !key.empty()) return key;
    if (close < open || line.find('#') < close) return std::string_view();
    std::string_view after = line.substr(close + 1);
    equals = KeyLine(after.substr(0, after.find('\r')), key, value);
    return equals != std::string_view::npos ? key : std::string_view();
  }

  template <typename T, typename Convert>
  T ReadNumber(const char *section, const char *item, T default_value, Convert convert) {
    std::string value;
    return ReadCommon(section, item, value) ? convert(value.c_str()) : default_value;
  }

  // Found without making a std::string of `section` or `item`.
  bool ReadCommon(const char *section, const char *item, std::string &refValue) {
    auto found = m_configMap.find(Name(section));
    if (found == m_configMap.end()) return false;
    auto entry = found->second.find(Name(item));
    if (entry == found->second.end()) return false;
    refValue = entry->second;
    return true;
  }

  // A name as the maps look it up: measured once, not at every comparison
  // as a C string would be; a null name is the empty one.
  static std::string_view Name(const char *name) {
    return name != nullptr ? std::string_view(name) : std::string_view();
  }

  // std::less<> lets a name be looked up without a std::string made of it.
  using Section = std::map<std::string, std::string, std::less<>>;
  std::map<std::string, Section, std::less<>> m_configMap;
  std::vector<LostSetting> m_lostSettings;
};

}  // namespace Quor_R12
