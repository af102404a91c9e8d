// The key file reader on arbitrary files of any length and kind. The first
// byte chooses what sits at the path (a regular file of some mode, a link,
// a FIFO, a directory); the rest is the content. Property: the read
// succeeds exactly for a trusted regular file of at least 136 bytes, and
// then holds its first 136 bytes; otherwise the records are unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "public/file/file.h"
#include "public/log/CommonLog.h"
#include "src/contract/key_record.h"
#include "src/read_dce_key.h"

using dce_key::contract::kKeyFileSize;

namespace {

std::string g_dir;

void RemoveScratch() {
  for (const char *name : {"/key.bin", "/target.bin"}) unlink((g_dir + name).c_str());
  rmdir((g_dir + "/key.bin").c_str());
  rmdir(g_dir.c_str());
}

std::string Records() {
  CReadDceKey &keys = CReadDceKey::GetInstance();
  std::string bytes(reinterpret_cast<const char *>(&keys.get_A_dce_key()), sizeof(DceKey));
  bytes.append(reinterpret_cast<const char *>(&keys.get_B_dce_key()), sizeof(DceKey));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/fuzz-key-XXXXXX";
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
  g_dir = pattern;
  std::atexit(RemoveScratch);
  Quor_R12::CCommonLog::GetInstance().SetLogLevel(static_cast<Quor_R12::ELOGLEVEL>(0));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const mode_t kModes[] = {0600, 0644, 0400, 0664, 0666, 0620, 0602, 0700};
  const std::string path = g_dir + "/key.bin", target = g_dir + "/target.bin";
  unlink(path.c_str());
  rmdir(path.c_str());
  uint8_t kind = size > 0 ? data[0] : 0;
  std::string content = size > 0 ? std::string(reinterpret_cast<const char *>(data) + 1, size - 1) : "";

  bool regular = false, trusted = false;
  switch (kind % 11) {
    case 8: FUZZ_CHECK(mkfifo(path.c_str(), 0600) == 0); break;
    case 9: FUZZ_CHECK(mkdir(path.c_str(), 0700) == 0); break;
    case 10: {
      unlink(target.c_str());
      FUZZ_CHECK(Quor_R12::WriteNewFile(target, content, 0600).ok());
      FUZZ_CHECK(symlink(target.c_str(), path.c_str()) == 0);
      break;
    }
    default: {
      mode_t mode = kModes[kind % 11];
      FUZZ_CHECK(Quor_R12::WriteNewFile(path, content, 0600).ok());
      FUZZ_CHECK(chmod(path.c_str(), mode) == 0);
      regular = true;
      trusted = (mode & 022) == 0;
    }
  }

  std::string before = Records();
  int32_t result = CReadDceKey::GetInstance().read_from_file(path);
  bool readable = regular && trusted && content.size() >= kKeyFileSize;
  FUZZ_CHECK(result == (readable ? 0 : -1));
  FUZZ_CHECK(Records() == (readable ? content.substr(0, kKeyFileSize) : before));
  return 0;
}
