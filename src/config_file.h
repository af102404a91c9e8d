// config.ini, read whole before it is parsed. Whoever can write it decides
// where the log goes and what the card filters, so it is read only when it
// can be trusted: a regular file (a symbolic link is followed and the file
// it reaches is judged) owned by the effective user or root, not writable
// by others (an operators' group may edit it), at most kConfigFileMaxSize
// bytes, and holding no NUL byte.
#pragma once

#include <cstddef>
#include <string>

constexpr char kConfigFileName[] = "config.ini";
// The real file is a few hundred bytes.
constexpr std::size_t kConfigFileMaxSize = std::size_t{1} << 20;

struct ConfigFile {
  enum Status { kRead, kCannotOpen, kRefused };
  Status status = kCannotOpen;
  std::string text;    // the whole file, when kRead
  std::string reason;  // why it was refused, when kRefused
};

// Opens `name` without blocking, judges what was opened and reads it whole.
ConfigFile ReadConfigFile(const std::string &name);
