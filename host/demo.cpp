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

#ifndef DCE_KEY_SAMPLE_CONFIG
#define DCE_KEY_SAMPLE_CONFIG "/usr/share/dce_key/config.ini"
#endif

namespace host {

namespace {

// Two records: an A-source key and a B-source key, method code 1 each.
std::string SampleKeyFile() {
  std::string bytes;
  for (uint16_t mode : {1, 2}) {
    uint16_t method = 1;
    bytes.append(reinterpret_cast<const char *>(&mode), 2);
    bytes.append(reinterpret_cast<const char *>(&method), 2);
    for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(mode * 64 + i));
  }
  return bytes;
}

bool CopyFile(const std::string &from, const std::string &to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return static_cast<bool>(out);
}

}  // namespace

std::string CurrentKeyFilePath() {
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  char path[100];
  std::strftime(path, sizeof path, local.tm_hour > 15 ? "/tmp/.dce_%Y%m%d_pm.bin" : "/tmp/.dce_%Y%m%d_am.bin",
                &local);
  return path;
}

bool PrepareDemo(std::string *dir, std::string *why) {
  if (access(DCE_KEY_SAMPLE_CONFIG, R_OK) != 0) {
    *why = std::string("no sample config at ") + DCE_KEY_SAMPLE_CONFIG;
    return false;
  }
  if (!EnterPrivateTmp(why)) return false;
  char scratch[] = "/tmp/dce-key-demo-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    *why = "cannot create a scratch directory in the private /tmp";
    return false;
  }
  *dir = scratch;
  if (!CopyFile(DCE_KEY_SAMPLE_CONFIG, *dir + "/config.ini")) {
    *why = "cannot copy the sample config";
    return false;
  }
  std::string keyPath = CurrentKeyFilePath();
  std::ofstream key(keyPath, std::ios::binary);
  key << SampleKeyFile();
  key.close();
  if (!key || chmod(keyPath.c_str(), 0600) != 0) {
    *why = "cannot write the sample key file " + keyPath;
    return false;
  }
  return true;
}

}  // namespace host
