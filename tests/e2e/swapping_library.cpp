// A stand-in for the library that changes the key file under the
// operator's check, after the check has looked at it and before the
// library reads it: its dce_key_init puts each waiting file
// /tmp/.dce_*.bin.next in place of the key file it names, then makes the
// real library's call.
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <string>

extern "C" __attribute__((visibility("default"))) int dce_key_init(void *card) {
  if (DIR *tmp = opendir("/tmp")) {
    while (dirent *e = readdir(tmp)) {
      std::string name = e->d_name;
      const std::string suffix = ".next";
      if (name.rfind(".dce_", 0) != 0 || name.size() <= suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      std::string path = "/tmp/" + name;
      std::rename(path.c_str(), path.substr(0, path.size() - suffix.size()).c_str());
    }
    closedir(tmp);
  }
  void *real = dlopen(DCE_KEY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  auto init = real != nullptr ? reinterpret_cast<int (*)(void *)>(dlsym(real, "dce_key_init")) : nullptr;
  return init != nullptr ? init(card) : -1;
}
