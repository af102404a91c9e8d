// The exported entry point and the stages of the load around the card.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>
#include <pthread.h>
#include <regex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "include/dce_key.h"
#include "public/log/CommonLog.h"
#include "public/log/line/log_line.h"
#include "src/readers/log_line_parse.h"
#include "tests/e2e/host_harness.h"
#include "tests/e2e/lock_fault.h"
#include "tests/support/full_stdout.h"
#include "tests/support/thread_state.h"
#include "tools/dce-key-sim/frozen_clock.h"

using namespace e2e;
using testing_support::Count;
using testing_support::Lines;

namespace {

// "Nov  6 2025 07:20:13 V1.1.1.0": the compiler's date and time, then the
// release that the header declares, with a fourth part of 0.
std::string ReleaseText() {
  // DCE_KEY_VERSION_STRING has to be a string literal, because the compiler joins it to "V" and
  // ".0". Each dot then gets a backslash so that it matches only a dot: a version of 1.2.3 gives
  // V1\.2\.3\.0.
  std::string text = "V" DCE_KEY_VERSION_STRING ".0";
  return std::regex_replace(text, std::regex("\\."), "\\.");
}

// Used with regex_match, so the colour codes and the space after the last one must be there too.
// The day is two characters wide, padded with a space: " 6" and "16" both fit [ 1-3][0-9].
const std::regex kVersionLine(
    "\x1b\\[32;1m \\[I\\] \\[[0-9]{8}\\]\\[[0-9:]{8}\\]\\[[0-9]+\\] \\[src/fpga_dce_key\\.cpp:[0-9]+\\] "
    "\\[dce_key_init\\] exanic dce version is [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9:]{8} " +
    ReleaseText() + "\\.\x1b\\[0m ");

// Holds the first load of a process inside the library (at its request
// for the register window) until the second call has certainly entered
// dce_key_init: it is either blocked on a lock or has come as far itself.
std::atomic<int> g_windowRequests{0};
// Tells the test that the first load is inside the hook, so that the second thread starts only
// after it.
std::atomic<bool> g_firstHeld{false};
// The kernel's thread id, not the pthread_self value; 0 until the second thread has stored it.
std::atomic<long> g_secondThread{0};

// The call that a host's signal handler makes, and what it returned (-2
// while it has not returned).
InitFunction g_initInHandler = nullptr;
exanic_t *g_cardInHandler = nullptr;
std::atomic<int> g_resultInHandler{-2};

// A thread waiting for a contended mutex sleeps in the futex system call, so this call number
// stands for "blocked on a lock".
bool BlockedOnALock(long thread) { return testing_support::SyscallOf(thread) == SYS_futex; }

// The debug line that the logger builds at `second` on `thread`.
std::string LineAt(std::time_t second, unsigned long thread, const char *format, ...) {
  std::tm local;
  localtime_r(&second, &local);
  Quor_R12::LogStamp stamp;
  Quor_R12::SetStamp(&stamp, local, second, thread);
  char out[Quor_R12::kLogLineSize];
  va_list args;
  va_start(args, format);
  std::size_t length = Quor_R12::FormatLogLine(out, Quor_R12::LOG_DEBUG, stamp, format, args);
  va_end(args);
  return std::string(out, length);
}

void HoldTheFirstLoad() {
  if (g_windowRequests.fetch_add(1) != 0) return;
  g_firstHeld = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(testing_support::TimeLimit(10));
  while (std::chrono::steady_clock::now() < deadline) {
    long second = g_secondThread.load();
    if (g_windowRequests.load() > 1 || (second != 0 && BlockedOnALock(second))) return;
    usleep(1000);
  }
  std::printf("the second call was never seen inside dce_key_init\n");
}

}  // namespace

class EntryPoint : public Host {};

TEST_F(EntryPoint, NullHandleIsRefusedWithOneLineAndNothingElse) {
  AgeAccessTime(WorkDir() + "/config.ini");
  AgeAccessTime(KeyPath());
  LoadResult load = LoadOnce(nullptr);
  EXPECT_EQ(load.results, std::vector<int>{-1});
  auto lines = Lines(load.child.out);
  // An assertion that ends the test here, since lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u) << load.child.out;
  // Eleven characters: seven for the colour code, one space and three for "[E]".
  EXPECT_EQ(lines[0].substr(0, 11), "\33[31;1m [E]");
  EXPECT_NE(lines[0].find("] [dce_key_init] nic is nullptr.\33[0m "), std::string::npos);
  EXPECT_FALSE(WasRead(WorkDir() + "/config.ini"));
  EXPECT_FALSE(WasRead(KeyPath()));
  EXPECT_TRUE(sim_card::WrittenRegisters(card).empty());
}

TEST_F(EntryPoint, VersionLineComesFirstAndOpensTheLogFile) {
  AgeAccessTime(WorkDir() + "/config.ini");
  AgeAccessTime(KeyPath());
  LoadResult load = LoadOnce();
  // These two checks give the null-handle test its meaning: a normal load does change the access
  // times, so unchanged ones there show that neither file was read.
  EXPECT_TRUE(WasRead(WorkDir() + "/config.ini"));  // the access-time probe works
  EXPECT_TRUE(WasRead(KeyPath()));
  EXPECT_EQ(load.results, std::vector<int>{0});
  auto lines = Lines(load.child.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines[0], kVersionLine)) << lines[0];
  ASSERT_EQ(LogFiles().size(), 1u);
  EXPECT_EQ(LogText(), load.child.out);
}

TEST_F(EntryPoint, ResetComesFirstAndTheDecodeSwitchLast) {
  LoadResult load = LoadOnce();
  EXPECT_EQ(load.results, std::vector<int>{0});
  Writes writes = ReportedWrites(load.child.out);
  // Three reset writes and the final switch make four; with fewer, the range of three below could
  // run past the end or overlap the last write.
  ASSERT_GE(writes.size(), 4u);
  EXPECT_EQ(Writes(writes.begin(), writes.begin() + 3), (Writes{{903, 0}, {900, 0}, {910, 0}}));
  EXPECT_EQ(writes.back(), (std::pair<uint32_t, uint32_t>{900, 1}));
  EXPECT_EQ(sim_card::Read(card, 900), 1u);
  EXPECT_EQ(sim_card::Read(card, 910), 0u);
}

TEST_F(EntryPoint, UnavailableWindowFailsBeforeAnyWrite) {
  sim_card::FailWindow(card, "no devkit window on this card");
  LoadResult load = LoadOnce();
  EXPECT_EQ(load.results, std::vector<int>{-1});
  const std::string &out = load.child.out;
  std::size_t vendor = out.find("[fpga_init] get devkit registers failed, no devkit window on this card");
  std::size_t init = out.find("][Init] fpga_init is fail.");
  std::size_t failed = out.find("] [dce_key_init] Failed to initialize with file: " + KeyPath() + "\33[0m");
  EXPECT_NE(vendor, std::string::npos) << out;
  EXPECT_NE(init, std::string::npos);
  EXPECT_NE(failed, std::string::npos);
  // find returns npos, the largest value, for a missing text, so the order checks alone would
  // accept a missing last message. The three checks above rule that out.
  EXPECT_LT(vendor, init);
  EXPECT_LT(init, failed);
  EXPECT_TRUE(sim_card::WrittenRegisters(card).empty());
}

TEST_F(EntryPoint, AfternoonLoadsNameThePmFile) {
  PinLocalHour(20);
  // Taken while the hour is pinned to 20, and the load has to run before the hour goes back to 10,
  // or the two names would differ.
  std::string pmPath = KeyPath();
  sim_card::FailWindow(card, "stop early");
  LoadResult load = LoadOnce();
  PinLocalHour(10);
  EXPECT_NE(pmPath.find("_pm.bin"), std::string::npos);
  EXPECT_NE(load.child.out.find("Failed to initialize with file: " + pmPath), std::string::npos) << load.child.out;
}

// Two calls on one thread, with the clock pinned a second apart: the second
// repeats the whole sequence, and each call's register lines carry that
// call's stamp, byte for byte the line WriteLog would build for them.
TEST_F(EntryPoint, SecondCallRepeatsTheWholeSequence) {
  const std::time_t first = std::time(nullptr), seconds[] = {first, first + 1};
  LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
    for (std::time_t at : seconds) {
      dce_key_sim::FreezeClock(at);
      std::printf("call at %lld on thread %lu\n", static_cast<long long>(at),
                  static_cast<unsigned long>(pthread_self()));
      sim_card::Reset(card);
      results.push_back(init(card));
    }
  });
  EXPECT_EQ(load.results, (std::vector<int>{0, 0}));
  EXPECT_EQ(Count(load.child.out, "exanic dce version is"), 2u);
  EXPECT_EQ(sim_card::Read(card, 900), 1u);
  EXPECT_TRUE(sim_card::Written(card, 903));
  EXPECT_TRUE(sim_card::Written(card, 910));

  long long at = -1;
  unsigned long thread = 0;
  std::map<long long, std::size_t> registerLines;  // by the call's second
  for (const std::string &line : Lines(load.child.out)) {
    if (std::sscanf(line.c_str(), "call at %lld on thread %lu", &at, &thread) == 2) continue;
    Writes writes = ReportedWrites(line);
    Quor_R12::LogLineParts parts;
    if (writes.empty() || !Quor_R12::ParseLogLine(line, &parts)) continue;
    ++registerLines[at];
    std::size_t colon = parts.position.rfind(':');
    std::string file = parts.position.substr(0, colon);
    EXPECT_EQ(line + "\n",
              LineAt(static_cast<std::time_t>(at), thread, "[%s:%d][%s] set_fpga_reg addr: %u, val: %u", file.c_str(),
                     std::stoi(parts.position.substr(colon + 1)), "set_fpga_reg", writes[0].first, writes[0].second));
  }
  EXPECT_EQ(registerLines.size(), 2u) << load.child.out;
  EXPECT_EQ(registerLines[first], registerLines[first + 1]) << load.child.out;
}

TEST_F(EntryPoint, HostWithoutTheVendorFunctionsGetsAClearFailure) {
  // bare_host loads the library like any host but links no vendor library.
  testing_support::ChildResult r = testing_support::RunInChild([this] {
    // 90 and 91 mark a host program that never started, as execl returns only on failure. The exit
    // code of 1 expected below therefore comes from the program itself.
    if (chdir(WorkDir().c_str()) != 0) return 90;
    execl(DCE_KEY_BARE_HOST, DCE_KEY_BARE_HOST, DCE_KEY_LIBRARY, static_cast<char *>(nullptr));
    return 91;
  });
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("[fpga_init] exanic_get_devkit_registers is not supplied by the host"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("][Init] fpga_init is fail."), std::string::npos);
  EXPECT_NE(r.out.find("dce_key_init returned -1"), std::string::npos);
}

TEST_F(EntryPoint, AnExceptionNeverLeavesTheEntryPoint) {
  // The logger's lock fails right after the control reset's first write,
  // outside the one place that catches exceptions.
  LoadResult load = Load([this](InitFunction init, std::vector<int> &results) {
    // Register 903 is the first one a load writes, so the fault strikes when the load has barely
    // begun. It is used up by one lock, which lets the second call return 0.
    FailNextLockAfterWrite(card, 903);
    results.push_back(init(card));
    results.push_back(init(card));  // the next call is not hindered
  });
  EXPECT_EQ(load.child.exitCode, 0) << load.child.err;
  EXPECT_EQ(load.results, (std::vector<int>{-1, 0}));
  EXPECT_NE(load.child.out.find("] [dce_key_init] load stopped by an exception: Invalid argument"), std::string::npos)
      << load.child.out;
  EXPECT_EQ(sim_card::Read(card, 900), 1u);
}

TEST_F(EntryPoint, ConcurrentCallsRunOneAfterAnother) {
  WriteKeyFile(KeyRecord(1, 1, KeyBytes(1)) + KeyRecord(2, 2, KeyBytes(2)));
  LoadResult load = Load([this](InitFunction init, std::vector<int> &results) {
    std::vector<int> each(6, 99);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the vector keeps its size while they run, so
    // the references stay valid without a lock. 99 would show a call that stored no result.
    for (int &r : each) threads.emplace_back([&r, init, this] { r = init(card); });
    for (auto &t : threads) t.join();
    results = each;
  });
  ASSERT_EQ(load.results, std::vector<int>(6, 0)) << load.child.err;
  // Whole calls never interleave: every reset is followed by its own
  // sequence up to the decode switch before the next call's reset.
  Writes writes = ReportedWrites(load.child.out);
  // The calls are alike, so the list splits into six equal parts: with 60 writes, call 2 would own
  // entries 20 to 29.
  ASSERT_EQ(writes.size() % 6, 0u);
  std::size_t perCall = writes.size() / 6;
  for (std::size_t call = 0; call < 6; ++call) {
    EXPECT_EQ(writes[call * perCall], (std::pair<uint32_t, uint32_t>{903, 0}));
    EXPECT_EQ(writes[call * perCall + perCall - 1], (std::pair<uint32_t, uint32_t>{900, 1}));
  }
  EXPECT_EQ(sim_card::Read(card, 903), 3u);
  EXPECT_EQ(sim_card::Read(card, 900), 1u);
}

// Two calls that certainly overlap: the second writes nothing to the card
// until the first has set its decode switch.
TEST_F(EntryPoint, ACallHeldInsideTheLibraryHoldsBackTheNext) {
  WriteKeyFile(KeyRecord(1, 1, KeyBytes(1)) + KeyRecord(2, 2, KeyBytes(2)));
  LoadResult load = Load([this](InitFunction init, std::vector<int> &results) {
    sim_card::SetWindowHook(HoldTheFirstLoad);
    int first = 99, second = 99;
    unsigned long firstId = 0, secondId = 0;
    std::thread a([&] {
      firstId = pthread_self();
      first = init(card);
    });
    // Waits about ten seconds at the least for the first load to reach the hook; starting the
    // second thread earlier could let it become the first.
    for (int i = 0; i < 10000 && !g_firstHeld; ++i) usleep(1000);
    std::thread b([&] {
      secondId = pthread_self();
      // Stored before init is called, because the hook can recognise a blocked second call only by
      // this id.
      g_secondThread = syscall(SYS_gettid);
      second = init(card);
    });
    a.join();
    b.join();
    // Removed only after both joins, when no load can still be inside the hook.
    sim_card::SetWindowHook(nullptr);
    // The ids travel to the parent through the output, where the log lines carry the same
    // pthread_self numbers in brackets.
    std::printf("threads: %lu %lu\n", firstId, secondId);
    results = {first, second};
  });
  ASSERT_EQ(load.results, (std::vector<int>{0, 0})) << load.child.out;
  // If the hook gave up waiting, the overlap was not proved and the order checked below would mean
  // nothing.
  EXPECT_EQ(Count(load.child.out, "never seen"), 0u);
  std::smatch ids;
  ASSERT_TRUE(std::regex_search(load.child.out, ids, std::regex("threads: ([0-9]+) ([0-9]+)")));
  // The brackets keep one id from matching inside a longer number.
  const std::string firstThread = "[" + ids[1].str() + "] ", secondThread = "[" + ids[2].str() + "] ";
  // firstDone stays npos until the first thread's write of 1 to register 900 is found; a write
  // line of the second thread met before that fails the test.
  std::size_t firstDone = std::string::npos, secondWrites = 0;
  auto lines = Lines(load.child.out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("set_fpga_reg addr: ") == std::string::npos) continue;
    if (lines[i].find(firstThread) != std::string::npos && lines[i].find("addr: 900, val: 1") != std::string::npos) {
      firstDone = i;
    }
    if (lines[i].find(secondThread) != std::string::npos) {
      ++secondWrites;
      EXPECT_NE(firstDone, std::string::npos) << "the second call wrote before the first ended: " << lines[i];
    }
  }
  EXPECT_NE(firstDone, std::string::npos);
  // Without this, a second call whose lines were not found would pass the loop unchecked.
  EXPECT_GT(secondWrites, 0u);
}

// The library takes no part of the static TLS space that glibc keeps for
// libraries loaded with dlopen: it loads, and its call completes, in a host
// whose other libraries took that space, and in one that keeps none.
TEST_F(EntryPoint, LoadsInAnyHost) {
  struct Case {
    const char *what;
    bool hogsFirst;        // four 400-byte initial-exec libraries loaded first
    const char *tunables;  // GLIBC_TUNABLES, or null
  };
  const Case cases[] = {
      {"after four 400-byte initial-exec libraries", true, nullptr},
      {"with no optional static TLS", false, "glibc.rtld.optional_static_tls=0"},
  };
  for (const Case &c : cases) {
    testing_support::ChildResult r = testing_support::RunInChild([&] {
      if (chdir(WorkDir().c_str()) != 0) return 90;
      std::vector<const char *> args = {DCE_KEY_TLS_HOST};
      if (c.hogsFirst) {
        for (const char *hog :
             {DCE_KEY_STATIC_TLS_HOG_1, DCE_KEY_STATIC_TLS_HOG_2, DCE_KEY_STATIC_TLS_HOG_3, DCE_KEY_STATIC_TLS_HOG_4})
          args.push_back(hog);
      }
      args.push_back(DCE_KEY_LIBRARY);
      args.push_back(nullptr);
      if (c.tunables != nullptr && setenv("GLIBC_TUNABLES", c.tunables, 1) != 0) return 92;
      execv(DCE_KEY_TLS_HOST, const_cast<char *const *>(args.data()));
      return 91;
    });
    EXPECT_EQ(r.exitCode, 0) << c.what << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("dce_key_init returned 0"), std::string::npos) << c.what << "\n" << r.out;
  }
}

// A host's signal handler calls while the same thread is inside a call, held
// on a full stdout pipe with the call's locks. The nested call returns -1 at
// once, waiting on no lock and writing nothing; the call it interrupted
// completes.
TEST_F(EntryPoint, ACallFromASignalHandlerInsideACallReturnsAtOnce) {
  LoadResult load = Load([this](InitFunction init, std::vector<int> &results) {
    g_initInHandler = init;
    g_cardInHandler = card;
    struct sigaction onAlarm = {};
    onAlarm.sa_handler = [](int) { g_resultInHandler = g_initInHandler(g_cardInHandler); };
    sigaction(SIGALRM, &onAlarm, nullptr);
    testing_support::FullStdout full;
    ASSERT_TRUE(full.ok());
    std::atomic<long> thread{0};
    int outer = -2;
    std::thread call([&] {
      thread = syscall(SYS_gettid);
      outer = init(card);
    });
    while (thread == 0 || !testing_support::BlockedWriting(thread, STDOUT_FILENO)) usleep(1000);
    pthread_kill(call.native_handle(), SIGALRM);
    for (int i = 0; i < 10000 && g_resultInHandler == -2; ++i) usleep(1000);
    full.Drain();
    if (g_resultInHandler == -2) {
      call.detach();  // waits for ever inside the handler
      return;
    }
    call.join();
    results = {outer, g_resultInHandler};
  });
  EXPECT_EQ(load.child.signal, 0);
  EXPECT_EQ(load.results, (std::vector<int>{0, -1})) << "the nested call did not return within 10 s";
  EXPECT_EQ(sim_card::Read(card, 900), 1u);
  EXPECT_EQ(Count(load.child.out, "exanic dce version is"), 1u);
  // The same lines, though those held in the pipe may come out after later ones.
  auto sorted = [](const std::string &text) {
    std::vector<std::string> lines = Lines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(sorted(LogText()), sorted(load.child.out));
}
