/*
 * Plays the vendor library on top of plain memory. Opening a card maps it and fills its registers
 * with sentinels; the code under test then writes through the pointer from
 * exanic_get_devkit_registers, and a test finds those writes by comparing registers with their
 * sentinels. Failures leave their text in one buffer shared by all cards.
 */
#include "card_sim/sim_card.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>

#include <exanic/util.h>

// The whole struct lies in the shared mapping, so an injected failure also reaches a forked child.
struct exanic {
  uint32_t registers[sim_card::kRegisterCount];
  bool windowFails;
  char errorText[256];
};

namespace {

// One thread-unsafe slot, as the vendor library's own last-error text is.
char g_lastError[256] = "";

std::atomic<void (*)()> g_windowHook{nullptr};

// The multiplier is odd, so no two indices share a sentinel; index 0 gets 0xDEC0ADDE itself.
uint32_t Sentinel(uint32_t index) { return 0xDEC0ADDEu ^ (index * 2654435761u); }

}  // namespace

namespace sim_card {

exanic_t *Open() {
  void *memory = mmap(nullptr, sizeof(exanic), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  // The key slots hold key words: never in a core dump.
  madvise(memory, sizeof(exanic), MADV_DONTDUMP);
  auto *card = static_cast<exanic *>(memory);
  Reset(card);
  return card;
}

void Close(exanic_t *card) {
  if (card != nullptr) munmap(card, sizeof(exanic));
}

void Reset(exanic_t *card) {
  for (uint32_t i = 0; i < kRegisterCount; ++i) card->registers[i] = Sentinel(i);
  card->windowFails = false;
  card->errorText[0] = '\0';
}

void FailWindow(exanic_t *card, const char *errorText) {
  card->windowFails = true;
  std::snprintf(card->errorText, sizeof card->errorText, "%s", errorText);
}

void SetWindowHook(void (*hook)()) { g_windowHook.store(hook); }

// An index out of range reads as 0, which a register may also hold; Written returns false for such
// an index.
uint32_t Read(const exanic_t *card, uint32_t index) { return index < kRegisterCount ? card->registers[index] : 0; }

bool Written(const exanic_t *card, uint32_t index) {
  return index < kRegisterCount && card->registers[index] != Sentinel(index);
}

std::vector<uint32_t> WrittenRegisters(const exanic_t *card) {
  std::vector<uint32_t> written;
  for (uint32_t i = 0; i < kRegisterCount; ++i) {
    if (Written(card, i)) written.push_back(i);
  }
  return written;
}

}  // namespace sim_card

// A host opens the simulated card as it would open a real one; every
// device name gives a new card with all registers unwritten.
extern "C" exanic_t *exanic_acquire_handle(const char *device) {
  exanic_t *card = device != nullptr ? sim_card::Open() : nullptr;
  if (card == nullptr) {
    std::snprintf(g_lastError, sizeof g_lastError, "%s",
                  device == nullptr ? "no device name" : "cannot map the simulated card");
  }
  return card;
}

extern "C" void exanic_release_handle(exanic_t *card) { sim_card::Close(card); }

extern "C" volatile uint32_t *exanic_get_devkit_registers(exanic_t *card) {
  // The hook is loaded once, so clearing it meanwhile cannot turn this call into one through null.
  // It runs before the failure check, even for a null card.
  if (auto hook = g_windowHook.load()) hook();
  if (card == nullptr || card->windowFails) {
    std::snprintf(g_lastError, sizeof g_lastError, "%s", card == nullptr ? "no card" : card->errorText);
    return nullptr;
  }
  return card->registers;
}

// Successful calls leave the old text in place, so it tells something only right after a failure.
extern "C" const char *exanic_get_last_error(void) { return g_lastError; }
