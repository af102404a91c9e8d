#include "tests/support/installed_copies.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>

#include "public/file/file.h"

namespace testing_support {

namespace {

// Every path of the loader's cache is a NUL-terminated string in it.
void CachedPaths(const std::string &soname, std::set<std::string> *paths) {
  std::string cache;
  if (!Quor_R12::ReadWholeFile("/etc/ld.so.cache", &cache).ok()) return;
  const std::string tail = "/" + soname;
  for (std::size_t at = 0; at < cache.size();) {
    std::size_t end = cache.find('\0', at);
    if (end == std::string::npos) end = cache.size();
    std::string text = cache.substr(at, end - at);
    if (text.size() > tail.size() && text[0] == '/' && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
      paths->insert(text);
    at = end + 1;
  }
}

}  // namespace

Quor_R12::Status HideInstalledCopies(const std::string &soname) {
  std::set<std::string> paths;
  CachedPaths(soname, &paths);
  for (const char *dir : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"})
    paths.insert(std::string(dir) + "/" + soname);
  for (const std::string &path : paths) {
    char *real = realpath(path.c_str(), nullptr);
    if (real == nullptr) continue;  // no copy there
    std::string target = real;
    std::free(real);
    struct stat st;
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
    if (mount("/dev/null", target.c_str(), "none", MS_BIND, nullptr) != 0)
      return Quor_R12::Status::Error(Quor_R12::ErrnoText("cannot hide the installed " + target, errno));
  }
  return Quor_R12::Status::Ok();
}

}  // namespace testing_support
