// The key file an operator's check is about, inspected without revealing
// it: what sits at the path, the loader's own trust verdict on it, and for
// each record its key mode, slot, method code and a short fingerprint.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dce_key_sim {

struct KeyRecordSummary {
  int number = 0;        // 1 or 2, its place in the file
  unsigned keyMode = 0;  // as the file carries it
  char slot = 0;         // 'A' or 'B' as the key mode names it, 0 for none
  unsigned method = 0;
  std::string fingerprint;  // first 8 hex digits of SHA-256 of the 64 key bytes
};

// What sits at a key file's path; kUnseen until the path is looked at.
enum class KeyFileType { kUnseen, kMissing, kRegularFile, kSymbolicLink, kFifo, kDirectory, kOther };

// Its name in the reports: "missing", "regular file", "symbolic link",
// "FIFO", "directory", "other"; "" when unseen.
const char *KeyFileTypeName(KeyFileType type);

struct KeyFileSummary {
  std::string path;
  KeyFileType type = KeyFileType::kUnseen;
  uid_t owner = 0;
  std::string ownerName;  // "" when the user is unknown
  mode_t mode = 0;        // permission bits
  off_t size = 0;
  std::time_t modified = 0;
  bool trusted = false;                   // the loader would read it
  std::string verdict;                    // the loader's reason when not, e.g. "it is a symbolic link"
  std::vector<KeyRecordSummary> records;  // only for a file the loader would read
};

// Looks at `path` with the loader's own rules (how it opens, what it
// trusts, how long a file must be). Key bytes never leave this function.
KeyFileSummary InspectKeyFile(const std::string &path);

// The records of key file `bytes` that the loader would read (none when
// they are too few), marked trusted; the caller fills in the rest.
KeyFileSummary SummariseKeyBytes(const std::string &bytes);

// The name of user `uid`, "" when unknown.
std::string UserName(uid_t uid);

// The first 8 hex digits of SHA-256 over `size` bytes.
std::string Fingerprint(const uint8_t *bytes, std::size_t size);

}  // namespace dce_key_sim
