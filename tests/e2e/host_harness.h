// End-to-end harness: each load runs in a fresh child process that loads
// the built libdce_key.so with dlopen, exactly as a production host does,
// against a simulated card, in a scratch working directory inside the
// test's private /tmp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "card_sim/sim_card.h"
#include "tests/support/child.h"
#include "tests/support/key_records.h"
#include "tests/support/local_hour.h"
#include "tests/support/test_files.h"

namespace e2e {

using InitFunction = int (*)(exanic_t *);

// Why the whole suite cannot run (no private /tmp), or "" when it can.
extern std::string g_skipReason;

using testing_support::PinLocalHour;

// Key file bytes (tests/support/key_records.h).
using testing_support::KeyBytes;
using testing_support::KeyRecord;

// Key word i of a slot loaded with `key` (little-endian).
uint32_t KeyWord(const std::string &key, int i);
// Every form in which a key could leak into text: the raw bytes, each word
// in decimal (signed and unsigned) and hex (both cases), and hex bytes.
std::vector<std::string> KeyForms(const std::string &key);

// The register writes the library reported, in order: (index, value).
using Writes = std::vector<std::pair<uint32_t, uint32_t>>;
Writes ReportedWrites(const std::string &output);

// Sets a file's access time far in the past, so that reading it shows.
void AgeAccessTime(const std::string &path);
bool WasRead(const std::string &path);

struct LoadResult {
  testing_support::ChildResult child;
  std::vector<int> results;  // the value of each dce_key_init call
};

class Host : public ::testing::Test {
 protected:
  // Every case starts with a plain config.ini and an all-zero key file.
  void SetUp() override;
  void TearDown() override;

  std::string WorkDir() const { return m_work->path(); }
  // Today's key file for the pinned local time, e.g. /tmp/.dce_20251106_am.bin.
  std::string KeyPath() const;
  void WriteConfig(const std::string &text);
  void WriteKeyFile(const std::string &bytes, mode_t mode = 0644);

  // Loads the library in a child and runs `calls` with dce_key_init; by
  // default one call with the simulated card.
  LoadResult Load(const std::function<void(InitFunction, std::vector<int> &)> &calls);
  LoadResult LoadOnce(exanic_t *handle);
  LoadResult LoadOnce() { return LoadOnce(card); }

  // Everything in the log files of the working directory.
  std::string LogText() const;
  std::vector<std::string> LogFiles() const;

  exanic_t *card = nullptr;

 private:
  std::unique_ptr<testing_support::ScratchDir> m_work;
};

}  // namespace e2e
