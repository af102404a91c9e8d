#include "sandbox/demo.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "public/file/file.h"
#include "sandbox/private_tmp.h"
#include "src/key_record.h"

namespace sandbox {

std::string SampleKeyFile() {
  std::string bytes;
  for (KeyMode mode : {KeyMode::A_SOURCE, KeyMode::B_SOURCE}) {
    DceKey key;
    key.key_mode = mode;
    key.meth = static_cast<Method>(1);
    for (int i = 0; i < 64; ++i) key.newKey[i] = static_cast<uint8_t>(static_cast<int>(mode) * 64 + i);
    bytes.append(reinterpret_cast<const char *>(&key), sizeof key);
  }
  return bytes;
}

bool PrepareDemo(const std::string &sampleConfig, const std::string &keyPath, std::string *dir, std::string *why,
                 const std::vector<std::string> &keep) {
  // Read before entering the private /tmp, which hides everything below /tmp.
  std::string config;
  if (!Quor_R12::ReadWholeFile(sampleConfig, &config).ok()) {
    *why = "cannot read the sample config " + sampleConfig;
    return false;
  }
  std::string namespaceWhy;
  if (!EnterPrivateTmp(&namespaceWhy, keep)) {
    *why = "no private /tmp here (" + namespaceWhy + ")";
    return false;
  }
  char scratch[] = "/tmp/dce-key-demo-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    *why = "cannot create a scratch directory in the private /tmp";
    return false;
  }
  *dir = scratch;
  if (!Quor_R12::WriteNewFile(*dir + "/config.ini", config, 0644).ok()) {
    *why = "cannot write config.ini in " + *dir;
    return false;
  }
  if (!Quor_R12::WriteNewFile(keyPath, SampleKeyFile(), 0600).ok()) {
    *why = "cannot write the sample key file " + keyPath;
    return false;
  }
  return true;
}

}  // namespace sandbox
