// The demo's surroundings: a private /tmp with a scratch working directory
// holding the sample config.ini and a generated key file for the current
// half day. The tool's --demo and the consumer tests run there.
#pragma once

#include <string>
#include <vector>

#include "public/file/status.h"

namespace sandbox {

// A sample key file: an A-source and a B-source key, method code 1 each.
std::string SampleKeyFile();

// Enters a private /tmp, creates a scratch working directory there with a
// copy of `sampleConfig` as config.ini and writes a sample key file at
// `keyPath` (a half day's key file name). On
// success `dir` names the working directory; on failure the status says what
// stopped it, and nothing outside the private /tmp has changed. The paths of
// `keep` stay reachable there (see EnterPrivateTmp).
Quor_R12::Status PrepareDemo(const std::string &sampleConfig, const std::string &keyPath, std::string *dir,
                             const std::vector<std::string> &keep = {});

}  // namespace sandbox
