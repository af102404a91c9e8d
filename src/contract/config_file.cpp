#include "src/contract/config_file.h"

#include <cerrno>
#include <sys/stat.h>

#include "public/file/file.h"
#include "public/file/trusted_file.h"
#include "public/log/line/printable.h"

namespace dce_key::contract {

namespace {

ConfigFile Refused(std::string reason) {
  ConfigFile file;
  file.outcome = ConfigFile::kRefused;
  file.reason = std::move(reason);
  return file;
}

// Reads the judged file of `size` bytes to its end, but never more than one
// byte past `limit`, so a file that grows after it was judged is still
// caught by its size.
ConfigFile ReadJudged(int fd, std::size_t size, std::size_t limit) {
  ConfigFile file;
  Quor_R12::Status read = Quor_R12::ReadRegularFile(fd, size, &file.text, limit + 1);
  if (!read.ok()) {
    file = Refused(read.why);
    file.outcome = ConfigFile::kCannotRead;
    return file;
  }
  if (file.text.size() > limit) return Refused("it has more than " + std::to_string(limit) + " bytes");
  if (file.text.find('\0') != std::string::npos) return Refused("it holds a NUL byte");
  file.outcome = ConfigFile::kRead;
  return file;
}

}  // namespace

ConfigFile ReadConfigFile(const std::string &name) {
  Quor_R12::Writers writers;
  writers.ownersCount = Quor_R12::HoldsPermissionBypass();
  Quor_R12::FileRule rule;
  rule.forbiddenWrite = S_IWOTH;  // its group may edit it
  rule.followLink = true;
  rule.writers = &writers;
  Quor_R12::TrustedFile opened = Quor_R12::OpenTrustedFile(name, rule);
  // Only a name that leads to nothing is a missing file; any other failure
  // to open it (too few descriptors, no permission) is a refusal that says why.
  if (opened.error == ENOENT || opened.error == ENOTDIR) return ConfigFile();
  if (!opened.status.ok()) return Refused(opened.status.why);
  const struct stat &st = opened.st;
  ConfigFile file;
  if (static_cast<std::size_t>(st.st_size) > kConfigFileMaxSize) {
    file = Refused("it has " + std::to_string(st.st_size) + " bytes, more than " + std::to_string(kConfigFileMaxSize));
  } else {
    file = ReadJudged(opened.fd, static_cast<std::size_t>(st.st_size), kConfigFileMaxSize);
  }
  if (file.outcome == ConfigFile::kRead) {
    writers.AddOwner(st.st_uid);
    writers.AddGroupClass(opened.fd, st, name);
    file.writers = std::move(writers);
  }
  return file;
}

std::string ConfigFailedText() { return std::string("ReadConfig is ") + kConfigFileName + " failed"; }

std::string MalformedSettingText(const char *key, const std::string &text, const char *expected) {
  return std::string("config.ini: ") + key + "=\"" + Quor_R12::Printable(text) + "\" is malformed, expected " +
         expected;
}

}  // namespace dce_key::contract
