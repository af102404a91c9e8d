/*
 * Builds a one-line description of the machine from /proc, /etc/os-release and a few system calls.
 * The text files go through one key lookup and the log directory through statfs. Either gives "?"
 * when it finds nothing, so the line keeps its shape.
 */
#include "bench/machine.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace bench {

namespace {

// The value of the first line of `path` that starts with `key`, after its
// separator ("model name\t: AMD EPYC" gives "AMD EPYC").
std::string Field(const char *path, const std::string &key, char separator) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) != 0) continue;
    std::string::size_type at = line.find(separator, key.size());
    if (at == std::string::npos) continue;
    std::string value = line.substr(at + 1);
    // Strips blanks and quotes at both ends, so a quoted PRETTY_NAME comes out bare. If nothing
    // else is there, the first erase gets npos and clears the string, and the second starts at
    // npos + 1, which is 0.
    value.erase(0, value.find_first_not_of(" \t\""));
    value.erase(value.find_last_not_of(" \t\"") + 1);
    return value;
  }
  return "?";
}

const char *FileSystem(const std::string &dir) {
  struct statfs fs;
  if (statfs(dir.c_str(), &fs) != 0) return "?";
  // Compared as unsigned, since a number such as 0x9123683E does not fit a signed 32-bit integer.
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL: return "ext2/3/4";
    case 0x58465342UL: return "xfs";
    case 0x9123683EUL: return "btrfs";
    case 0x01021994UL: return "tmpfs";
    case 0x794C7630UL: return "overlayfs";
    case 0x6969UL: return "nfs";
    default: return "another file system";
  }
}

}  // namespace

std::string DescribeMachine(const std::string &dir) {
  utsname system;
  uname(&system);
  // Stays 0 when getloadavg fails, and the line then shows 0.00.
  double load[1] = {0};
  getloadavg(load, 1);
  // The kernel flags a guest's CPUs with "hypervisor".
  bool virtualMachine = (" " + Field("/proc/cpuinfo", "flags", ':') + " ").find(" hypervisor ") != std::string::npos;
  char text[512];
  std::snprintf(text, sizeof text, "%s, %ld CPUs online%s, Linux %s, %s; log files on %s; load average %.2f",
                Field("/proc/cpuinfo", "model name", ':').c_str(), sysconf(_SC_NPROCESSORS_ONLN),
                virtualMachine ? " (a virtual machine)" : "", system.release,
                Field("/etc/os-release", "PRETTY_NAME", '=').c_str(), FileSystem(dir), load[0]);
  return text;
}

}  // namespace bench
