// A stand-in for the library that gives the card other keys than the key
// file's records, as a faulty build would: its dce_key_init makes the real
// library's call, then writes another method code into the A slot and
// other words into the B slot.
#include <cstdint>
#include <dlfcn.h>

#include <exanic/exanic.h>
#include <exanic/util.h>

#include "src/contract/register_map.h"

extern "C" __attribute__((visibility("default"))) int dce_key_init(exanic_t *card) {
  void *real = dlopen(DCE_KEY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  auto init = real != nullptr ? reinterpret_cast<int (*)(exanic_t *)>(dlsym(real, "dce_key_init")) : nullptr;
  int result = init != nullptr ? init(card) : -1;
  volatile uint32_t *registers = exanic_get_devkit_registers(card);
  if (registers == nullptr) return -1;
  registers[A_DCE_KEY_MODE] = 9;
  for (uint32_t i = 0; i < DCE_KEY_LEN; ++i) registers[B_DCE_KEY_START + i] = 0x5a5a5a5au ^ (i * 0x01010101u);
  return result;
}
