#include "sandbox/demo.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "public/file/file.h"
#include "sandbox/private_tmp.h"
#include "src/contract/key_record.h"

namespace sandbox {

std::string SampleKeyFile() {
  std::string bytes;
  for (KeyMode mode : {KeyMode::A_SOURCE, KeyMode::B_SOURCE}) {
    DceKey key;
    key.key_mode = mode;
    key.meth = static_cast<Method>(1);
    // The sum is cut to 8 bits; a mode of value 1 would give bytes 64 to 127.
    for (int i = 0; i < 64; ++i) key.newKey[i] = static_cast<uint8_t>(static_cast<int>(mode) * 64 + i);
    bytes.append(reinterpret_cast<const char *>(&key), sizeof key);
  }
  return bytes;
}

Quor_R12::Status PrepareDemo(const std::string &sampleConfig, const std::string &keyPath, std::string *dir,
                             const std::vector<std::string> &keep) {
  using Quor_R12::Status;
  // Read before entering the private /tmp, which hides everything below /tmp.
  std::string config;
  if (!Quor_R12::ReadWholeFile(sampleConfig, &config).ok()) {
    return Status::Error("cannot read the sample config " + sampleConfig);
  }
  Status entered = EnterPrivateTmp(keep);
  if (!entered.ok()) return Status::Error("no private /tmp here (" + entered.why + ")");
  // A writable array, since mkdtemp replaces the X's in place.
  char scratch[] = "/tmp/dce-key-demo-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return Status::Error("cannot create a scratch directory in the private /tmp");
  *dir = scratch;
  if (!Quor_R12::WriteNewFile(*dir + "/config.ini", config, 0644).ok()) {
    return Status::Error("cannot write config.ini in " + *dir);
  }
  if (!Quor_R12::WriteNewFile(keyPath, SampleKeyFile(), 0600).ok()) {
    return Status::Error("cannot write the sample key file " + keyPath);
  }
  return Status::Ok();
}

}  // namespace sandbox
