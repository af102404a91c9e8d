// For the small host programs of the tests: load the library as a host
// does and make one call, printing its result.
#pragma once

#include <cstdio>
#include <dlfcn.h>

struct exanic {
  int unused;
};

// The process exit status: 0 when the call returned 0, 1 when it did not,
// 3 or 4 when the library or its entry point could not be found.
inline int CallLibrary(const char *path) {
  void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::printf("dlopen: %s\n", dlerror());
    return 3;
  }
  auto init = reinterpret_cast<int (*)(exanic *)>(dlsym(library, "dce_key_init"));
  if (init == nullptr) return 4;
  exanic card = {0};
  int result = init(&card);
  std::printf("dce_key_init returned %d\n", result);
  return result == 0 ? 0 : 1;
}
