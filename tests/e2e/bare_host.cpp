// A host that loads the library but supplies no vendor functions.
#include <cstdio>
#include <dlfcn.h>

struct exanic {
  int unused;
};

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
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
