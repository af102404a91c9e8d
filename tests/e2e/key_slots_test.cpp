// Key file and key slots, end to end.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <grp.h>
#include <unistd.h>

#include "tests/e2e/host_harness.h"
#include "tests/e2e/lock_fault.h"
#include "tests/e2e/memory_scan.h"
#include "tests/support/another_user.h"
#include "tests/support/cannot_run.h"

using namespace e2e;
using testing_support::Count;
using testing_support::Lines;
using testing_support::TrustedOwners;

namespace {

std::vector<uint32_t> EnableValues(const Writes &writes) {
  std::vector<uint32_t> values;
  for (const auto &w : writes) {
    if (w.first == 903) values.push_back(w.second);
  }
  return values;
}

bool SlotWritten(exanic_t *card, uint32_t first) {
  for (uint32_t i = first; i < first + 16; ++i) {
    if (!sim_card::Written(card, i)) return false;
  }
  return true;
}

bool SlotUntouched(exanic_t *card, uint32_t first) {
  for (uint32_t i = first; i < first + 16; ++i) {
    if (sim_card::Written(card, i)) return false;
  }
  return true;
}

constexpr uid_t kPlainUser = testing_support::kAnotherUser;  // a host user that is not root
constexpr uid_t kStranger = testing_support::kThirdUser;     // neither root nor the host's user

}  // namespace

class KeySlots : public Host {};

TEST_F(KeySlots, EachRecordGoesToTheSlotItsModeNames) {
  const std::string keyA = KeyBytes(0x81), keyB = KeyBytes(0x11);
  const struct {
    const char *name;
    int netport;
    uint16_t firstMode, secondMode;
    std::vector<uint32_t> enable;  // successive values of register 903
    bool slotA, slotB;
    uint32_t keyInA, keyInB;  // which record's key: 1 first, 2 second
  } cases[] = {
      {"A then B at port 0", 0, 1, 2, {0, 1, 3}, true, true, 1, 2},
      {"A then B at port 1", 1, 1, 2, {0, 4, 12}, true, true, 1, 2},
      {"B then A at port 0", 0, 2, 1, {0, 2, 3}, true, true, 2, 1},
      {"both A at port 0", 0, 1, 1, {0, 1, 1}, true, false, 2, 0},
      {"both A at port 7", 7, 1, 1, {0, 4, 4}, true, false, 2, 0},
      {"unknown mode skipped", 0, 7, 2, {0, 2}, false, true, 0, 2},
      {"nothing to load", 0, 0, 0, {0}, false, false, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sim_card::Reset(card);
    WriteConfig("[config]\nlevel2_netport=" + std::to_string(c.netport) + "\n");
    WriteKeyFile(KeyRecord(c.firstMode, 0x31, keyA) + KeyRecord(c.secondMode, 0x32, keyB));
    LoadResult load = LoadOnce();
    EXPECT_EQ(load.results, std::vector<int>{0});
    EXPECT_EQ(EnableValues(ReportedWrites(load.child.out)), c.enable);
    EXPECT_EQ(sim_card::Read(card, 903), c.enable.back());
    EXPECT_EQ(SlotWritten(card, 600), c.slotA);
    EXPECT_EQ(SlotUntouched(card, 600), !c.slotA);
    EXPECT_EQ(SlotWritten(card, 616), c.slotB);
    EXPECT_EQ(SlotUntouched(card, 616), !c.slotB);
    auto check = [&](uint32_t first, uint32_t mode, uint32_t which) {
      if (which == 0) {
        EXPECT_FALSE(sim_card::Written(card, mode));
        return;
      }
      const std::string &key = which == 1 ? keyA : keyB;
      for (int i = 0; i < 16; ++i) EXPECT_EQ(sim_card::Read(card, first + i), KeyWord(key, i)) << i;
      EXPECT_EQ(sim_card::Read(card, mode), which == 1 ? 0x31u : 0x32u);
    };
    check(600, 640, c.keyInA);
    check(616, 641, c.keyInB);
    EXPECT_EQ(sim_card::Read(card, 900), 1u);
    EXPECT_EQ(
        Count(load.child.out, "Successfully wrote key to FPGA"),
        static_cast<std::size_t>((c.firstMode == 1 || c.firstMode == 2) + (c.secondMode == 1 || c.secondMode == 2)));
    EXPECT_EQ(Count(load.child.out, "[E]"), 0u);
  }
}

TEST_F(KeySlots, KeyBytesBecomeLittleEndianWords) {
  std::string key(64, '\0');
  for (int i = 0; i < 64; ++i) key[i] = static_cast<char>(i == 3 ? 0xF0 : i + 1);
  // Bytes of 0x80 and above in each place of a word: one sign-extended
  // byte would set all the bits above it.
  const struct {
    int at;
    uint8_t byte;
  } high[] = {{8, 0x89}, {13, 0x8E}, {18, 0x93}, {20, 0xA1}, {21, 0xB2}, {22, 0xC3}, {23, 0xD4}};
  for (const auto &h : high) key[h.at] = static_cast<char>(h.byte);
  WriteKeyFile(KeyRecord(1, 0xABCD, key) + KeyRecord(0, 0, ""));
  LoadResult load = LoadOnce();
  ASSERT_EQ(load.results, std::vector<int>{0});
  EXPECT_EQ(sim_card::Read(card, 600), 0xF0030201u);  // byte 4 is the most significant
  EXPECT_EQ(sim_card::Read(card, 601), 0x08070605u);  // byte 5 begins the second word
  EXPECT_EQ(sim_card::Read(card, 602), 0x0C0B0A89u);  // a high first byte
  EXPECT_EQ(sim_card::Read(card, 603), 0x100F8E0Du);  // a high second byte
  EXPECT_EQ(sim_card::Read(card, 604), 0x14931211u);  // a high third byte
  EXPECT_EQ(sim_card::Read(card, 605), 0xD4C3B2A1u);  // four high bytes
  EXPECT_EQ(sim_card::Read(card, 615), 0x403F3E3Du);  // the last four bytes
  EXPECT_EQ(sim_card::Read(card, 640), 0xABCDu);      // method code, zero-extended
  EXPECT_NE(load.child.out.find("][writeKeyToFpga] Successfully wrote key to FPGA (start=600, mode=640)"),
            std::string::npos);
}

TEST_F(KeySlots, OwnerRuleHoldsForAHostThatIsNotRoot) {
  // Every other case runs as root, and root owns the files it writes; here
  // the host gives up root after loading the library, as a host may.
  if (chown(WorkDir().c_str(), kPlainUser, kPlainUser) != 0) {
    DCE_CANNOT_RUN("cannot give files to uid " + std::to_string(kPlainUser) + " here: " + std::strerror(errno));
  }
  const struct {
    const char *name;
    uid_t owner;
    int result;
    std::string message;
  } cases[] = {
      {"root's file", 0, 0, "Successfully loaded A_dce_key"},
      {"the host user's own file", kPlainUser, 0, "Successfully loaded A_dce_key"},
      {"another user's file", kStranger, -1,
       "Refusing key file " + KeyPath() + ": it is owned by uid " + std::to_string(kStranger) + ", not by " +
           TrustedOwners(kPlainUser)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sim_card::Reset(card);
    WriteKeyFile(KeyRecord(1, 1, KeyBytes(1)) + KeyRecord(2, 2, KeyBytes(2)), 0644);
    ASSERT_EQ(chown(KeyPath().c_str(), c.owner, c.owner), 0);
    LoadResult load = Load([this](InitFunction init, std::vector<int> &results) {
      if (setgroups(0, nullptr) != 0 || setgid(kPlainUser) != 0 || setuid(kPlainUser) != 0) {
        std::perror(("cannot become uid " + std::to_string(kPlainUser)).c_str());
        return;
      }
      results.push_back(init(card));
    });
    EXPECT_EQ(load.results, std::vector<int>{c.result}) << load.child.err;
    EXPECT_NE(load.child.out.find(c.message), std::string::npos) << load.child.out;
    EXPECT_EQ(SlotWritten(card, 600), c.result == 0);
    EXPECT_EQ(sim_card::WrittenRegisters(card).empty(), c.result != 0);
  }
}

TEST_F(KeySlots, MissingOrShortKeyFileFailsBeforeTheCard) {
  for (std::size_t size : {std::size_t{0}, std::size_t{70}, std::size_t{135}, std::string::npos}) {
    SCOPED_TRACE(size);
    sim_card::Reset(card);
    if (size == std::string::npos) {
      unlink(KeyPath().c_str());
    } else {
      WriteKeyFile((KeyRecord(1, 1, KeyBytes(1)) + KeyRecord(2, 2, KeyBytes(2))).substr(0, size));
    }
    LoadResult load = LoadOnce();
    EXPECT_EQ(load.results, std::vector<int>{-1});
    EXPECT_NE(load.child.out.find("] [Init] read_from_file is error."), std::string::npos);
    EXPECT_NE(load.child.out.find("Failed to initialize with file: " + KeyPath()), std::string::npos);
    EXPECT_TRUE(sim_card::WrittenRegisters(card).empty());
  }
}

TEST_F(KeySlots, FailedKeyWriteEndsTheLoadBeforeTheDecodeSwitch) {
  const struct {
    const char *name;
    uint16_t firstMode, secondMode;
    uint32_t failAfter;  // the last key word of the slot whose write fails
    const char *message;
    bool otherSlotWritten;
  } cases[] = {
      {"first record, A slot", 1, 2, 615, "Failed to write A source key to FPGA.", false},
      {"first record, B slot", 2, 1, 631, "Failed to write B source key to FPGA.", false},
      // The slot named is the one that failed, whichever record it was.
      {"second record, A slot", 2, 1, 615, "Failed to write A source key to FPGA.", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sim_card::Reset(card);
    WriteKeyFile(KeyRecord(c.firstMode, 1, KeyBytes(1)) + KeyRecord(c.secondMode, 2, KeyBytes(2)));
    LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
      FailNextLockAfterWrite(card, c.failAfter);
      results.push_back(init(card));
    });
    EXPECT_EQ(load.results, std::vector<int>{-1});
    const std::string &out = load.child.out;
    std::size_t exception = out.find("][writeKeyToFpga] Exception while writing key to FPGA: Invalid argument");
    std::size_t failed = out.find(std::string("][Init] ") + c.message);
    std::size_t init = out.find("Failed to initialize with file: " + KeyPath());
    EXPECT_NE(exception, std::string::npos) << out;
    EXPECT_NE(failed, std::string::npos) << out;
    EXPECT_LT(exception, failed);
    EXPECT_LT(failed, init);
    EXPECT_EQ(Count(out, "source key to FPGA."), 1u);
    EXPECT_EQ(sim_card::Read(card, 900), 0u);  // decoding stays off
    uint32_t otherFirst = c.failAfter == 615 ? 616 : 600;
    EXPECT_EQ(SlotWritten(card, otherFirst), c.otherSlotWritten);
  }
}

TEST_F(KeySlots, NoKeyMaterialInAnyOutput) {
  // Distinctive bytes, so that any form of them in an output stands out.
  std::string keyA(64, '\0'), keyB(64, '\0');
  for (int i = 0; i < 64; ++i) {
    keyA[i] = static_cast<char>(0xA7 ^ (i * 29));
    keyB[i] = static_cast<char>(0x5B ^ (i * 53));
  }
  WriteConfig("[config]\nlog_level=31\n");
  WriteKeyFile(KeyRecord(1, 3, keyA) + KeyRecord(2, 4, keyB));
  LoadResult load = Load([this](InitFunction init, std::vector<int> &results) {
    results.push_back(init(card));
    results.push_back(init(card));
  });
  ASSERT_EQ(load.results, (std::vector<int>{0, 0}));
  std::string outputs = load.child.out + load.child.err + LogText();
  ASSERT_FALSE(outputs.empty());

  std::vector<std::string> forms = KeyForms(keyA);
  for (const std::string &form : KeyForms(keyB)) forms.push_back(form);
  for (const std::string &form : forms) {
    EXPECT_EQ(outputs.find(form), std::string::npos) << "key material in the output: " << form;
  }
  EXPECT_EQ(sim_card::Read(card, 600), KeyWord(keyA, 0));
  EXPECT_EQ(sim_card::Read(card, 631), KeyWord(keyB, 15));
}

// Once a call is over, the keys are on the card and nowhere else in the
// host: not in the records, not in a buffer that held them, not on the
// stack below the caller nor in a register (which the host's next lazily
// bound call would save on its stack), whichever way the call ended and
// whichever lines it logged. A marker put in the registers before the call
// is gone after it: the call clears them on each of these returns.
TEST_F(KeySlots, NoKeyStaysInTheHostsMemoryAfterACall) {
  MaskedKey keyA(64, '\0'), keyB(64, '\0'), marker(64, '\0');
  for (int i = 0; i < 64; ++i) {
    keyA[i] = static_cast<char>(0xC3 ^ (i * 37));
    keyB[i] = static_cast<char>(0x3C ^ (i * 71));
    marker[i] = static_cast<char>(0x96 ^ (i * 13));
  }
  const struct {
    const char *name;
    std::function<void()> inHost;  // before the call
    int result;
    bool debugLines;  // the fault needs the lock of a debug line after the key words
  } cases[] = {
      {"a complete load", [] {}, 0, false},
      {"a load whose register window is gone", [this] { sim_card::FailWindow(card, "gone"); }, -1, false},
      {"a load whose key write throws", [this] { FailNextLockAfterWrite(card, 615); }, -1, true},
  };
  // No line at all, errors only, and every line but LOG_DEBUG_EX's.
  for (int mask : {0, 1, 15}) {
    for (const auto &c : cases) {
      if (c.debugLines && (mask & 8) == 0) continue;
      SCOPED_TRACE(std::string(c.name) + " at log_level " + std::to_string(mask));
      sim_card::Reset(card);
      WriteConfig("[config]\nlog_level=" + std::to_string(mask) + "\n");
      ASSERT_TRUE(WriteMaskedKeyFile(KeyPath(), 1, keyA, 2, keyB));
      LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
        c.inHost();
        CallLeftovers left;
        left.Plant(marker);
        int result = init(card);
        left.Take();
        results.push_back(result);
        MemoryHits hits = FindKeyRuns({keyA, keyB}, card);
        std::printf("left: %zu in registers, %ld on the stack below, %zu of the marker\n",
                    left.InRegisters({keyA, keyB}), left.OnTheStack({keyA, keyB}), left.InRegisters({marker}));
        std::printf("scan: %zu bytes, %zu outside, %zu in the card; first outside: %s\n", hits.scannedBytes,
                    hits.outside, hits.inside, hits.where.c_str());
      });
      EXPECT_EQ(load.results, std::vector<int>{c.result}) << load.child.out;
      EXPECT_NE(load.child.out.find("left: 0 in registers, 0 on the stack below, 0 of the marker\n"), std::string::npos)
          << load.child.out;
      EXPECT_NE(load.child.out.find(" 0 outside,"), std::string::npos) << load.child.out;
      EXPECT_EQ(load.child.out.find("scan: 0 bytes"), std::string::npos) << load.child.out;
      if (c.result == 0) {
        // The search itself works: it finds the keys where they belong.
        EXPECT_EQ(load.child.out.find(", 0 in the card"), std::string::npos) << load.child.out;
      }
    }
  }
}
