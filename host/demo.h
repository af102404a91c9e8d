// The demo: a run in a private /tmp with the sample config.ini and a
// generated key file for the current half day.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace host {

// The bytes of the file at `path`; false when it cannot be read.
bool ReadWholeFile(const std::string &path, std::string *text);

// Creates the file `path`, which must not exist yet, with `bytes` and the
// permission bits `mode` (less the umask); false when it cannot.
bool WriteNewFile(const std::string &path, const std::string &bytes, mode_t mode);

// A sample key file: an A-source and a B-source key, method code 1 each.
std::string SampleKeyFile();

// Enters a private /tmp, creates a scratch working directory there with a
// copy of `sampleConfig` as config.ini and writes a sample key file. On
// success `dir` names the working directory; on failure `why` says what
// stopped it, and nothing outside the private /tmp has changed. The paths of
// `keep` stay reachable there (see EnterPrivateTmp).
bool PrepareDemo(const std::string &sampleConfig, std::string *dir, std::string *why,
                 const std::vector<std::string> &keep = {});

}  // namespace host
