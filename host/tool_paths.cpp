/*
 * Chooses the library and sample config by comparing the running executable's directory with the
 * build tree's tool directory, and otherwise derives both from paths relative to the executable.
 */
#include "host/tool_paths.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace host {

namespace {

std::string ExecutableDir() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  // readlink writes no terminating NUL, so its count sets the string's length.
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
  if (dir == DCE_KEY_BUILD_TOOL_DIR) return {DCE_KEY_BUILD_LIBRARY, DCE_KEY_SOURCE_SAMPLE_CONFIG};
  return {Resolved(dir + "/" DCE_KEY_BIN_TO_LIB) + "/libdce_key.so.1",
          Resolved(dir + "/" DCE_KEY_BIN_TO_DATA) + "/config.ini"};
}

}  // namespace host
