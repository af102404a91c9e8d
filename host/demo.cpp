/*
 * Sets up a demo run. PrepareDemo moves the process into a private /tmp, makes a scratch directory
 * with a config.ini and writes a key file there. SampleKeyFile supplies that file's bytes and
 * CurrentKeyFilePath its name, and both also serve callers that lay out the files themselves.
 */
#include "host/demo.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/private_tmp.h"

namespace host {

namespace {

bool ReadWhole(const std::string &path, std::string *text) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  *text = bytes.str();
  return static_cast<bool>(in);
}

bool WriteWhole(const std::string &path, const std::string &text, mode_t mode) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing flushes the stream, so the test below also sees errors of the last write.
  out.close();
  return out && chmod(path.c_str(), mode) == 0;
}

}  // namespace

std::string SampleKeyFile() {
  std::string bytes;
  // Each record is two 2-byte codes in the machine's byte order and 64 key bytes, 136 bytes in
  // all. The key bytes run from 64 to 127 for mode 1 and from 128 to 191 for mode 2.
  for (uint16_t mode : {1, 2}) {
    uint16_t method = 1;
    bytes.append(reinterpret_cast<const char *>(&mode), 2);
    bytes.append(reinterpret_cast<const char *>(&method), 2);
    for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(mode * 64 + i));
  }
  return bytes;
}

std::string CurrentKeyFilePath() {
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  char path[100];
  // Local hours 0 to 15 give the "am" name and 16 to 23 the "pm" name, so 15:59 is still "am".
  std::strftime(path, sizeof path, local.tm_hour > 15 ? "/tmp/.dce_%Y%m%d_pm.bin" : "/tmp/.dce_%Y%m%d_am.bin",
                &local);
  return path;
}

bool PrepareDemo(const std::string &sampleConfig, std::string *dir, std::string *why,
                 const std::vector<std::string> &keep) {
  // Read before entering the private /tmp, which hides everything below /tmp.
  std::string config;
  if (!ReadWhole(sampleConfig, &config)) {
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
  if (!WriteWhole(*dir + "/config.ini", config, 0644)) {
    *why = "cannot write config.ini in " + *dir;
    return false;
  }
  std::string keyPath = CurrentKeyFilePath();
  if (!WriteWhole(keyPath, SampleKeyFile(), 0600)) {
    *why = "cannot write the sample key file " + keyPath;
    return false;
  }
  return true;
}

}  // namespace host
