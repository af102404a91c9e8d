// The INI reader on arbitrary file bytes. Properties, against the line
// rules worked out here independently: every pair that they give is what a
// lookup returns, and the settings that they lose to a line's brackets are
// the ones the reader reports, line by line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "public/config/IniReader.h"

namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;
using Lost = std::vector<std::pair<std::size_t, std::string>>;  // line number, key

std::string Trimmed(const std::string &s) {
  std::size_t b = 0, e = s.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The line rules, applied to the whole text.
Sections Expected(const std::string &text, Lost *lost) {
  Sections sections;
  std::string current;
  std::size_t start = 0, number = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::string body = line.substr(0, line.find('#'));
    std::size_t eq = body.find('=');
    std::string key = eq == std::string::npos ? "" : Trimmed(body.substr(0, eq));
    std::size_t open = line.find('['), close = line.find(']');
    if (open != std::string::npos && close != std::string::npos) {
      if (close > open) sections[current = line.substr(open + 1, close - open - 1)];
      if (!key.empty() && eq < open) {
        lost->emplace_back(number, key);
      } else if (close > open && line.find('#') > close) {
        // After the header's ']', up to a '#' or a CR.
        std::string after = line.substr(close + 1);
        after = after.substr(0, std::min(after.find('#'), after.find('\r')));
        std::size_t at = after.find('=');
        std::string afterKey = at == std::string::npos ? "" : Trimmed(after.substr(0, at));
        if (!afterKey.empty()) lost->emplace_back(number, afterKey);
      }
      continue;
    }
    if (key.empty()) continue;
    sections[current][key] = Trimmed(body.substr(eq + 1));
  }
  return sections;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  int fd = memfd_create("ini", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
  Quor_R12::CIniReader reader;
  FUZZ_CHECK(reader.ReadConfig("/proc/self/fd/" + std::to_string(fd)));
  close(fd);

  Lost lost, reported;
  const Sections expected = Expected(text, &lost);
  for (const auto &setting : reader.LostSettings()) reported.emplace_back(setting.line, setting.key);
  FUZZ_CHECK(reported == lost);

  const char *absent =
      "\x01"
      "absent";
  for (const auto &[section, keys] : expected) {
    for (const auto &[key, value] : keys) {
      if (section.find('\0') != std::string::npos || key.find('\0') != std::string::npos) continue;
      FUZZ_CHECK(reader.ReadString(section.c_str(), key.c_str(), absent) == value);
    }
    if (section.find('\0') == std::string::npos && keys.count(absent) == 0) {
      FUZZ_CHECK(reader.ReadString(section.c_str(), absent, "dflt") == "dflt");
    }
  }
  return 0;
}
