#include "src/trusted_file.h"

#include <cstdio>
#include <unistd.h>

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string WhyUntrusted(const struct stat &st, mode_t forbiddenWrite) {
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    return "it is owned by uid " + std::to_string(st.st_uid) + ", not by uid " + std::to_string(geteuid()) +
           " or root";
  }
  if ((st.st_mode & forbiddenWrite) != 0) {
    const char *who = (forbiddenWrite & S_IWGRP) != 0 ? "group or others" : "others";
    return std::string("it is writable by ") + who + " (mode " + ModeText(st.st_mode) + ")";
  }
  return "";
}
