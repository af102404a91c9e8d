#include "src/key_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/key_record.h"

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
  if (fstat(fd, &st) != 0) return {false, std::string("cannot stat it: ") + std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return {false, "it is not a regular file"};
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    return {false, "it is owned by uid " + std::to_string(st.st_uid) + ", not by uid " +
                       std::to_string(geteuid()) + " or root"};
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return {false, std::string("it is writable by group or others (mode ") + mode + ")"};
  }
  return {true, ""};
}
