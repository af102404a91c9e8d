#include "tools/dce-key-sim/tool_paths.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace host {

namespace {

constexpr char kSoname[] = "libdce_key.so.1";

std::string ExecutableDir() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string exe(path, static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

// `dir` with "." and ".." resolved, or as given when it does not exist.
std::string Resolved(const std::string &dir) {
  char path[PATH_MAX];
  return realpath(dir.c_str(), path) != nullptr ? path : dir;
}

}  // namespace

ToolPaths FindToolPaths() {
  std::string dir = ExecutableDir();
  std::string beside = dir + "/" + kSoname;
  if (access(beside.c_str(), F_OK) == 0) return {beside, dir + "/share/dce_key/config.ini"};
  return {kSoname, Resolved(dir + "/" DCE_KEY_BIN_TO_DATA) + "/config.ini"};
}

std::string AbsolutePath(const std::string &name) {
  if (name.empty() || name[0] == '/') return name;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return name;
  return std::string(cwd) + "/" + name;
}

}  // namespace host
