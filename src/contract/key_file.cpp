#include "src/contract/key_file.h"

#include <cerrno>
#include <cstdio>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "public/file/file.h"
#include "public/file/trusted_file.h"
#include "src/contract/key_record.h"

namespace dce_key::contract {

std::string KeyFilePath(const std::tm &local) {
  char path[100];
  const char *format = local.tm_hour > 15 ? "/tmp/.dce_%d%02d%02d_pm.bin" : "/tmp/.dce_%d%02d%02d_am.bin";
  std::snprintf(path, sizeof path, format, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return path;
}

std::string CurrentKeyFilePath() {
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  return KeyFilePath(local);
}

namespace {

// Reads up to kKeyFileSize bytes into `raw`; returns how many arrived
// before the file's end, and sets `error` to the errno of a failed read (0
// when none failed).
std::size_t ReadKeyFileBytes(int fd, char *raw, int *error) {
  std::size_t got = 0;
  *error = 0;
  while (got < kKeyFileSize) {
    ssize_t n = read(fd, raw + got, kKeyFileSize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *error = errno;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Never a link; its group may not write it either: the key's producer
// writes it alone.
constexpr Quor_R12::FileRule kKeyFileRule{S_IWGRP | S_IWOTH};

}  // namespace

KeyFileRead ReadTrustedKeyFile(const std::string &path, char *raw) {
  explicit_bzero(raw, kKeyFileSize);
  KeyFileRead result;
  Quor_R12::TrustedFile file = Quor_R12::OpenTrustedFile(path, kKeyFileRule);
  if (!file.status.ok()) {
    result.error = file.error;
    result.openFailed = file.error != 0;
    result.outcome = file.error == 0 || file.error == ELOOP ? KeyFileRead::kRefused : KeyFileRead::kCannotOpen;
    result.reason = file.status.why;
    return result;
  }
  std::size_t got = ReadKeyFileBytes(file.fd, raw, &result.error);
  if (result.error != 0) {
    result.outcome = KeyFileRead::kCannotRead;
    result.reason = Quor_R12::ErrnoText("cannot read it", result.error);
  } else if (got < kKeyFileSize) {
    result.outcome = KeyFileRead::kRefused;
    result.reason = "it has " + std::to_string(got) + " bytes, " + std::to_string(kKeyFileSize) + " needed";
  } else {
    result.outcome = KeyFileRead::kRead;
  }
  if (!result.ok()) explicit_bzero(raw, kKeyFileSize);
  return result;
}

}  // namespace dce_key::contract
