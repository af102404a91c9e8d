// Where the tool finds the library and the demo's sample config, with no
// build-tree path compiled in: in a build tree the library lies beside the
// tool, and the sample config in share/dce_key/ there; installed, the
// library is found as a host finds it (dlopen("libdce_key.so.1")) and the
// sample config in the data directory relative to the tool.
#pragma once

#include <string>

namespace dce_key_sim {

struct ToolPaths {
  std::string library;  // a path, or the soname for the dynamic loader to find
  std::string sampleConfig;
};

ToolPaths FindToolPaths();

// Quor_R12::AbsolutePath(name) as NormalPath gives it ("" stays "").
std::string NormalAbsolutePath(const std::string &name);

// `path` without its empty and "." parts: "host/./config.ini" and
// "host//config.ini" are "host/config.ini", "dir/" is "dir". A ".." stays:
// through a link it does not undo the part before it.
std::string NormalPath(const std::string &path);

// Whether `path` ends in a directory rather than a file's name ("dir/",
// "dir/.", "..").
bool NamesNoFile(const std::string &path);

}  // namespace dce_key_sim
