/*
 * Walks the text line by line and rebuilds it, swapping only the value bytes of two keys in
 * [config]. HostLogMask asks the library's reader for one of those keys instead. Both rely on
 * IsMask, so a malformed mask stays as written in the copy and gives -1 as the host's mask.
 */
#include "tools/dce-key-sim/config_copy.h"

#include <cstdlib>
#include <regex>

#include "public/config/IniReader.h"
#include "public/log/CommonLog.h"

namespace dce_key_sim {

namespace {

constexpr char kSection[] = "config";
constexpr int32_t kDefaultMask = 15;  // the library's, for a missing log_level

// A value the library reads as a mask without a warning.
bool IsMask(const std::string &value, int32_t *mask) {
  // Ten digits at most keep strtoll clear of overflow; 9999999999 passes here and is turned down
  // by the 32-bit range test below.
  static const std::regex decimal("-?[0-9]{1,10}");
  if (!std::regex_match(value, decimal)) return false;
  long long number = std::strtoll(value.c_str(), nullptr, 10);
  if (number < INT32_MIN || number > INT32_MAX) return false;
  *mask = static_cast<int32_t>(number);
  return true;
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
      if (key.empty()) {
        section = std::string(name);
      } else if (section == kSection && key == "log_path" && !value.empty()) {
        replacement = ".";
        replace = true;
      } else if (int32_t mask = 0; section == kSection && key == "log_level" && IsMask(std::string(value), &mask)) {
        replacement = std::to_string(mask | Quor_R12::LOG_ERROR | Quor_R12::LOG_WARNING);
        replace = true;
      }
    }
    if (replace) {
      // The subtraction needs value to be a view into line, not a copy. For "log_path = ./logs"
      // with value "./logs", offset is 11 and the result is "log_path = .", with any bytes after
      // the value kept.
      std::size_t offset = static_cast<std::size_t>(value.data() - line.data());
      copy.append(line.substr(0, offset)).append(replacement).append(line.substr(offset + value.size()));
    } else {
      copy.append(line);
    }
    // Text that ends without a newline gets none added.
    if (end < all.size()) copy += '\n';
    at = end + 1;
  }
  return copy;
}

int32_t HostLogMask(const std::string &text) {
  Quor_R12::CIniReader reader;
  reader.ReadConfigText(text);
  std::string value = reader.ReadString(kSection, "log_level", std::to_string(kDefaultMask).c_str());
  int32_t mask = 0;
  return IsMask(value, &mask) ? mask : -1;
}

}  // namespace dce_key_sim
