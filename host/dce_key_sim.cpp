// dce-key-sim: loads libdce_key as a production host does, gives it a
// simulated card, calls dce_key_init once and shows what the card got.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "card_sim/sim_card.h"
#include "host/demo.h"

#ifndef DCE_KEY_DEFAULT_LIBRARY
#define DCE_KEY_DEFAULT_LIBRARY "libdce_key.so.1"
#endif

namespace {

using InitFunction = int (*)(exanic_t *);

int Usage(FILE *out, int status) {
  std::fprintf(out, "usage: dce-key-sim [--library PATH] [--dir DIR] [--demo]\n");
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  std::string library = DCE_KEY_DEFAULT_LIBRARY, dir;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help") return Usage(stdout, 0);
    if (arg == "--demo") {
      demo = true;
      continue;
    }
    if ((arg == "--library" || arg == "--dir") && i + 1 < argc) {
      (arg == "--library" ? library : dir) = argv[++i];
    } else {
      return Usage(stderr, 2);
    }
  }
  if (demo) {
    std::string why;
    if (!host::PrepareDemo(&dir, &why)) {
      std::fprintf(stderr, "dce-key-sim: --demo cannot run: %s; nothing was touched\n", why.c_str());
      return 2;
    }
  }
  if (!dir.empty() && chdir(dir.c_str()) != 0) {
    std::fprintf(stderr, "dce-key-sim: cannot enter %s: %s\n", dir.c_str(), std::strerror(errno));
    return 2;
  }
  void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "dce-key-sim: cannot load %s: %s\n", library.c_str(), dlerror());
    return 2;
  }
  auto init = reinterpret_cast<InitFunction>(dlsym(handle, "dce_key_init"));
  if (init == nullptr) {
    std::fprintf(stderr, "dce-key-sim: %s has no dce_key_init\n", library.c_str());
    return 2;
  }
  exanic_t *card = sim_card::Open();
  int result = init(card);
  std::printf("dce_key_init returned %d\n", result);
  for (uint32_t index : sim_card::WrittenRegisters(card)) {
    // Key words are secret: only that they were written is shown.
    if (index >= 600 && index <= 631) {
      if (index % 16 == 600 % 16) std::printf("registers %u-%u: key words written\n", index, index + 15);
      continue;
    }
    std::printf("register %u = 0x%08x\n", index, sim_card::Read(card, index));
  }
  sim_card::Close(card);
  return result == 0 ? 0 : 1;
}
