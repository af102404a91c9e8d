// config.ini, read whole before it is parsed. Whoever can change it decides
// where the log goes and what the card filters, so it is read only when it
// can be trusted (public/file/trusted_file.h): reached through links owned
// by the effective user or root only, in a directory that others cannot
// write to without the sticky bit (its group may: an operators' group), a
// regular file owned by the effective user or root, not writable by others
// (its group may edit it), at most kConfigFileMaxSize bytes, and holding no
// NUL byte. The groups that may change it are returned with it, so that what
// it says reaches no further than they already do.
#pragma once

#include <cstddef>
#include <string>

#include "public/file/trusted_file.h"

namespace dce_key::contract {

constexpr char kConfigFileName[] = "config.ini";
// The real file is a few hundred bytes.
constexpr std::size_t kConfigFileMaxSize = std::size_t{1} << 20;

struct ConfigFile {
  enum Outcome {
    kRead,
    kCannotOpen,  // missing: ENOENT or ENOTDIR on the way
    kRefused,     // not trusted, or it exists but cannot be opened
    kCannotRead,  // trusted and opened, and a read failed
  };
  Outcome outcome = kCannotOpen;
  std::string text;           // the whole file, when kRead
  std::string reason;         // why not, when kRefused or kCannotRead
  Quor_R12::Writers writers;  // who besides the effective user and root may change it, when kRead
};

// "ReadConfig is config.ini failed": what the configuration stage writes
// to standard output directly (not through the logger), followed by a
// blank and a newline, when config.ini cannot be read or is refused.
std::string ConfigFailedText();

// The warning for a malformed setting, its value shown printable:
// config.ini: KEY="TEXT" is malformed, expected FORM.
std::string MalformedSettingText(const char *key, const std::string &text, const char *expected);

// Opens `name` without blocking, judges what was opened and reads it whole.
// A refusal names the file, link or directory and why.
ConfigFile ReadConfigFile(const std::string &name);

}  // namespace dce_key::contract
