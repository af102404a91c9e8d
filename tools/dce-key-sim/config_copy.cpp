/*
 * Rewrites a config text line by line, using the library's own line parser to find the values to
 * change while every other byte is copied through. The mask functions don't scan lines: they ask
 * the library's reader for log_level, so an absent key yields the library's default.
 */
#include "tools/dce-key-sim/config_copy.h"

#include "public/config/IniReader.h"
#include "public/log/line/log_level.h"
#include "src/contract/config_file.h"
#include "src/contract/config_settings.h"

using dce_key::contract::IsWellFormedLogLevel;
using dce_key::contract::kConfigSection;
using dce_key::contract::kDefaultLogLevel;
using dce_key::contract::kLogLevelForm;
using dce_key::contract::kLogLevelKey;
using dce_key::contract::kLogPathKey;
using dce_key::contract::MalformedSettingText;

namespace dce_key_sim {

namespace {

// The text of the host's log_level, the default's when there is none.
std::string HostLogLevel(const std::string &text) {
  Quor_R12::CIniReader reader;
  reader.ReadConfigText(text);
  return reader.ReadString(kConfigSection, kLogLevelKey, kDefaultLogLevel);
}

}  // namespace

std::string ConfigCopy(const std::string &text) {
  std::string copy;
  copy.reserve(text.size() + 2);
  std::string section;
  const std::string_view all(text);
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(at, end - at), name, key, value;
    std::string replacement;
    bool replace = false;
    if (Quor_R12::CIniReader::AnalyseLine(line, name, key, value)) {
      // A line with a name but no key opens a section, which holds until the next such line;
      // settings before the first one match no section.
      if (key.empty()) {
        section = std::string(name);
      } else if (section == kConfigSection && key == kLogPathKey && !value.empty()) {
        replacement = ".";
        replace = true;
      } else if (section == kConfigSection && key == kLogLevelKey) {
        // The mask the library reads from any text: "abc" is 0, "1.5" is 1.
        int32_t mask = Quor_R12::CIniReader::AtoiBits(std::string(value).c_str());
        replacement = std::to_string(mask | Quor_R12::LOG_ERROR | Quor_R12::LOG_WARNING);
        replace = true;
      }
    }
    if (replace) {
      // An empty value has no place of its own: it is right after the '='.
      std::size_t offset = value.empty() ? line.find('=') + 1 : static_cast<std::size_t>(value.data() - line.data());
      // A non-empty value must be a view into `line`, since its offset comes from pointer
      // subtraction. Text after the value survives: in "log_level=8" the offset is 10, and 8 | 3
      // gives "log_level=11".
      copy.append(line.substr(0, offset)).append(replacement).append(line.substr(offset + value.size()));
    } else {
      copy.append(line);
    }
    // A last line without a newline gets none in the copy either; `at` then passes the end and
    // stops the loop.
    if (end < all.size()) copy += '\n';
    at = end + 1;
  }
  return copy;
}

int32_t HostLogMask(const std::string &text) { return Quor_R12::CIniReader::AtoiBits(HostLogLevel(text).c_str()); }

std::string HostLogLevelWarning(const std::string &text) {
  std::string value = HostLogLevel(text);
  return IsWellFormedLogLevel(value) ? "" : MalformedSettingText(kLogLevelKey, value, kLogLevelForm);
}

}  // namespace dce_key_sim
