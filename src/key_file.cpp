#include "src/key_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "public/file/file.h"
#include "src/key_record.h"
#include "src/trusted_file.h"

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

int OpenKeyFile(const std::string &path) {
  return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

KeyFileVerdict JudgeKeyFile(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {false, Quor_R12::ErrnoText("cannot stat it", errno)};
  std::string why = WhyUntrusted(st, S_IWGRP | S_IWOTH);
  return {why.empty(), why};
}

KeyFileVerdict JudgeKeyDirectory(const std::string &path) {
  TrustedPath where = OpenTrustedDirectory(Quor_R12::DirectoryOf(path));
  return {where.why.empty(), where.why};
}
