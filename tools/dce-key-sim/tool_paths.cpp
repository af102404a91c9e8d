/*
 * Finds the library and sample config from the tool's own location, and tidies path texts.
 * FindToolPaths prefers a library lying beside the executable and otherwise leaves the search to
 * the dynamic loader. NormalPath works on the text alone, without looking at the file system,
 * while NormalAbsolutePath first makes the name absolute.
 */
#include "tools/dce-key-sim/tool_paths.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "public/file/file.h"

namespace dce_key_sim {

namespace {

constexpr char kSoname[] = "libdce_key.so.1";

std::string ExecutableDir() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the returned count sets the string's length.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  return Quor_R12::DirectoryOf(std::string(path, static_cast<std::size_t>(n)));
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

std::string NormalAbsolutePath(const std::string &name) {
  return NormalPath(name.empty() ? name : Quor_R12::AbsolutePath(name));
}

std::string NormalPath(const std::string &path) {
  std::string normal;
  // For "/a//./b/" the parts are "", "a", "", ".", "b" and ""; only "a" and "b" are kept, giving
  // "/a/b".
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t slash = std::min(path.find('/', at), path.size());
    std::string part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") normal += (normal.empty() && path[0] != '/' ? "" : "/") + part;
    at = slash + 1;
  }
  // Nothing was kept: "//" becomes "/", "./" becomes ".", and "" stays empty.
  if (normal.empty()) return path.empty() ? "" : path[0] == '/' ? "/" : ".";
  return normal;
}

bool NamesNoFile(const std::string &path) {
  std::string last = Quor_R12::BaseNameOf(path);
  return last.empty() || last == "." || last == "..";
}

}  // namespace dce_key_sim
