// A simulated card for tests and the host tool.
//
// The card is a window of kRegisterCount 32-bit registers in shared memory,
// so a forked child's writes are visible to its parent. Every register starts
// with a sentinel of its own; a register counts as written once it holds
// anything else. The library reaches the card through the two vendor
// functions this library defines, exactly as it would reach a real one; a
// host written for the vendor's library opens and closes it with
// exanic_acquire_handle and exanic_release_handle.
#pragma once

#include <cstdint>
#include <vector>

#include <exanic/exanic.h>

namespace sim_card {

constexpr uint32_t kRegisterCount = 1024;

// A new card with every register unwritten; nullptr when memory is short.
exanic_t *Open();
void Close(exanic_t *card);

// Makes every register unwritten again and clears any injected failure.
void Reset(exanic_t *card);

// From now on the window is unavailable: exanic_get_devkit_registers returns
// null and exanic_get_last_error returns `errorText`.
void FailWindow(exanic_t *card, const char *errorText);

// Runs `hook` (null for none) inside every exanic_get_devkit_registers of
// this process: within a load, after its files are read and before its
// first register write, so a test can hold a load there.
void SetWindowHook(void (*hook)());

uint32_t Read(const exanic_t *card, uint32_t index);
bool Written(const exanic_t *card, uint32_t index);
// Indices of the written registers, in ascending order.
std::vector<uint32_t> WrittenRegisters(const exanic_t *card);

}  // namespace sim_card
