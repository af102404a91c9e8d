#include "src/contract/config_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "public/file/file.h"
#include "public/file/trusted_file.h"
#include "public/log/line/printable.h"

namespace {

ConfigFile Refused(std::string reason) {
  ConfigFile file;
  file.outcome = ConfigFile::kRefused;
  file.reason = std::move(reason);
  return file;
}

// Only a name that leads to nothing is a missing file; any other failure
// to open it (too few descriptors, no permission) is a refusal that says why.
ConfigFile CannotOpen(int error) {
  if (error == ENOENT || error == ENOTDIR) return ConfigFile();
  return Refused(Quor_R12::ErrnoText("cannot open it", error));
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
  Quor_R12::TrustedPath where = Quor_R12::OpenTrustedFileName(name, &writers);
  if (where.dir < 0 && where.error != 0) return CannotOpen(where.error);
  if (where.dir < 0) return Refused(where.status.why);
  int fd = openat(where.dir, where.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return CannotOpen(errno);
  ConfigFile file;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    file = Refused(Quor_R12::ErrnoText("cannot stat it", errno));
  } else if (Quor_R12::Status judged = Quor_R12::JudgeFile(st, S_IWOTH); !judged.ok()) {
    file = Refused(judged.why);
  } else if (static_cast<std::size_t>(st.st_size) > kConfigFileMaxSize) {
    file = Refused("it has " + std::to_string(st.st_size) + " bytes, more than " + std::to_string(kConfigFileMaxSize));
  } else {
    file = ReadJudged(fd, static_cast<std::size_t>(st.st_size), kConfigFileMaxSize);
  }
  if (file.outcome == ConfigFile::kRead) {
    writers.AddOwner(st.st_uid);
    writers.AddGroupClass(fd, st, name);
    file.writers = std::move(writers);
  }
  close(fd);
  return file;
}

std::string ConfigFailedText() { return std::string("ReadConfig is ") + kConfigFileName + " failed"; }

std::string MalformedSettingText(const char *key, const std::string &text, const char *expected) {
  return std::string("config.ini: ") + key + "=\"" + Quor_R12::Printable(text) + "\" is malformed, expected " +
         expected;
}
