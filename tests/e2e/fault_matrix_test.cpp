// Every fault a load can meet, one row each. Every row checks the same
// things: the call's result, a message that names the cause, that no
// register outside what the fault allows was written, that the host
// process neither crashed nor hung, and that no key byte reached any output.
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <pthread.h>
#include <regex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "src/readers/register_decoder.h"
#include "tests/e2e/host_harness.h"
#include "tests/e2e/lock_fault.h"
#include "tests/e2e/read_fault.h"
#include "tests/e2e/stalled_reader.h"
#include "tests/support/another_user.h"
#include "tests/support/full_stdout.h"

using dce_key::readers::InRegisterMap;

using namespace e2e;
using testing_support::ChildResult;
using testing_support::kAnotherUser;
using testing_support::RunInChild;
using testing_support::WriteFile;

namespace {

enum class Allowed { kNothing, kMapOnly };

constexpr char kReadOnlyWork[] = "/tmp/read-only-work";

// The call that the host's exit handler makes.
InitFunction g_initAtExit = nullptr;
exanic_t *g_cardAtExit = nullptr;

// A call held while the host exits: its thread, what it returned (-2 while
// it has not), and what holds it: a full stdout pipe, or the configuration
// stage's move of the log file, held until `g_released`.
pthread_t g_heldCall;
std::atomic<long> g_heldThread{0};
std::atomic<int> g_heldResult{-2};
testing_support::FullStdout *g_heldStdout = nullptr;
std::atomic<bool> g_heldInMove{false}, g_released{false};

// The value of each "dce_key_init returned N" line of `out`.
std::vector<int> ReturnedValues(const std::string &out) {
  static const std::regex returned("dce_key_init returned (-?[0-9]+)");
  std::vector<int> values;
  for (std::sregex_iterator it(out.begin(), out.end(), returned), end; it != end; ++it) {
    values.push_back(std::stoi((*it)[1]));
  }
  return values;
}

}  // namespace

class FaultMatrix : public Host {
 protected:
  struct Row {
    const char *name;
    std::function<void()> setUp;
    int result;
    std::string message;  // a text the output must hold; "" where nothing is wrong
    Allowed allowed;
    // Runs the load; by default one call with the simulated card.
    std::function<LoadResult()> run = nullptr;
    int exitStatus = 0;             // of the process that made the call
    bool anotherUsersFile = false;  // the row needs a file of another user
  };

  void Fresh() {
    sim_card::Reset(card);
    chmod("/tmp", 01777);  // the private /tmp, as a row may have left it
    for (const std::string &name : LogFiles()) unlink((WorkDir() + "/" + name).c_str());
    testing_support::RemoveTree(Config());
    WriteConfig("[config]\n");
    testing_support::RemoveTree(KeyPath());
    WriteKeyFile(Pair(), 0644);
  }

  std::string Pair() const { return KeyRecord(1, 1, keyA) + KeyRecord(2, 2, keyB); }

  void Check(const Row &row) {
    SCOPED_TRACE(row.name);
    Fresh();
    row.setUp();
    LoadResult load = row.run ? row.run() : LoadOnce();
    ExpectEndedCleanly(load, row.exitStatus, row.allowed);
    ASSERT_FALSE(load.results.empty());
    EXPECT_EQ(load.results.back(), row.result);
    EXPECT_NE(Output(load).find(row.message), std::string::npos) << "no line says: " << row.message << "\n"
                                                                 << load.child.out;
    if (row.result == 0) {
      EXPECT_EQ(sim_card::Read(card, 900), 1u);
    }
  }

  // What any load must leave: the process that made it neither crashed nor
  // hung, no register beyond what `allowed` allows was written, and no key
  // byte reached any output.
  void ExpectEndedCleanly(const LoadResult &load, int exitStatus, Allowed allowed) {
    const ChildResult &child = load.child;
    EXPECT_FALSE(child.timedOut) << "hung";
    EXPECT_EQ(child.signal, 0) << "crashed";
    EXPECT_EQ(child.exitCode, exitStatus) << child.err;
    for (uint32_t i : sim_card::WrittenRegisters(card)) {
      EXPECT_TRUE(allowed == Allowed::kMapOnly && InRegisterMap(i)) << "register " << i << " written";
    }
    std::string output = Output(load);
    for (const std::string *key : {&keyA, &keyB}) {
      for (const std::string &form : KeyForms(*key)) {
        ASSERT_EQ(output.find(form), std::string::npos) << "key material in the output: " << form;
      }
    }
  }

  std::string Output(const LoadResult &load) const { return load.child.out + load.child.err + LogText(); }

  std::string Config() const { return WorkDir() + "/config.ini"; }

  // Runs a host program of its own, which prints the result of its call
  // and exits with 1 when the call returned -1; `how` is its argument.
  LoadResult RunHost(const char *host, const char *how = nullptr) {
    LoadResult load;
    load.child = RunInChild([this, host, how] {
      if (chdir(WorkDir().c_str()) != 0) return 90;
      execl(host, host, DCE_KEY_LIBRARY, how, static_cast<char *>(nullptr));
      return 91;
    });
    static const std::regex returned("dce_key_init returned (-?[0-9]+)");
    std::smatch m;
    if (std::regex_search(load.child.out, m, returned)) load.results.push_back(std::stoi(m[1]));
    return load;
  }
  // One call, then exit, where an exit handler that the host registered
  // before loading the library calls again: after the library's exit-time
  // clean-up, as a host's handler or a thread still calling can.
  LoadResult CallAgainAtExit() {
    LoadResult load;
    load.child = RunInChild([this] {
      g_cardAtExit = card;
      std::atexit([] {
        std::printf("dce_key_init returned %d\n", g_initAtExit(g_cardAtExit));
        std::fflush(stdout);
      });
      if (chdir(WorkDir().c_str()) != 0) return 90;
      void *library = dlopen(DCE_KEY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) return 91;
      g_initAtExit = reinterpret_cast<InitFunction>(dlsym(library, "dce_key_init"));
      std::printf("dce_key_init returned %d\n", g_initAtExit(card));
      std::exit(0);
    });
    load.results = ReturnedValues(load.child.out);
    return load;
  }

  // A thread's call is held, and the host exits: on a full stdout pipe (at
  // its first line), or inside the configuration stage, where it holds the
  // kept parse of config.ini (at the log file's move to log_path). An exit
  // handler that the host registered before loading the library runs after
  // the library's exit-time clean-up: it lets the call go on, and waits for
  // it.
  enum class Held { kOnStdout, kInTheConfigStage };
  LoadResult CallHeldWhileTheHostExits(Held held) {
    LoadResult load;
    load.child = RunInChild([this, held] {
      g_cardAtExit = card;
      std::atexit([] {
        g_released = true;
        if (g_heldStdout != nullptr) g_heldStdout->Drain();
        pthread_join(g_heldCall, nullptr);
        delete g_heldStdout;
        std::printf("dce_key_init returned %d\n", g_heldResult.load());
        std::fflush(stdout);
      });
      if (chdir(WorkDir().c_str()) != 0) return 90;
      void *library = dlopen(DCE_KEY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) return 91;
      g_initAtExit = reinterpret_cast<InitFunction>(dlsym(library, "dce_key_init"));
      if (held == Held::kOnStdout) {
        g_heldStdout = new testing_support::FullStdout;
        if (!g_heldStdout->ok()) return 92;
      } else {
        BeforeFirstRenameIn(WorkDir(), [](const std::string &) {
          g_heldInMove = true;
          while (!g_released) usleep(1000);
        });
      }
      auto call = [](void *) -> void * {
        g_heldThread = syscall(SYS_gettid);
        g_heldResult = g_initAtExit(g_cardAtExit);
        return nullptr;
      };
      if (pthread_create(&g_heldCall, nullptr, call, nullptr) != 0) return 93;
      auto isHeld = [held] {
        if (held == Held::kInTheConfigStage) return g_heldInMove.load();
        return g_heldThread != 0 && testing_support::BlockedWriting(g_heldThread, STDOUT_FILENO);
      };
      while (!isHeld()) usleep(1000);
      std::exit(0);
    });
    load.results = ReturnedValues(load.child.out);
    return load;
  }

  // Bytes of 0x80 and above, which no log text holds: a key word that reads
  // "1234" would be found in any thread id holding those digits.
  std::string keyA = KeyBytes(0x91), keyB = KeyBytes(0xB9);
};

TEST_F(FaultMatrix, EveryFaultEndsCleanly) {
  const std::string key = KeyPath();
  auto keyOfSize = [this, key](std::size_t size) {
    return [this, key, size] {
      std::string bytes = Pair();
      bytes.resize(size, '\x5a');
      WriteFile(key, bytes, 0644);
    };
  };
  auto keyOfMode = [this, key](mode_t mode) { return [this, key, mode] { WriteFile(key, Pair(), mode); }; };
  auto config = [this](const std::string &text) { return [this, text] { WriteConfig(text); }; };
  const std::string stoppedAtExit =
      "[Init] stopped: the library's exit-time clean-up has begun; the card is not touched further\n";
  std::string junk;
  // Every byte but NUL, which refuses the file (a row of the config tests).
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>(1 + (i * 7919) % 255);

  const Row rows[] = {
      {"no config.ini", [this] { unlink(Config().c_str()); }, -1, "ReadConfig is config.ini failed \n",
       Allowed::kNothing},
      {"config.ini is a directory",
       [this] {
         unlink(Config().c_str());
         mkdir(Config().c_str(), 0755);
       },
       -1, "ReadConfig is config.ini failed \n", Allowed::kNothing},
      {"config of binary junk", config(junk), 0, "", Allowed::kMapOnly},
      {"config with 10,000-character lines",
       config("[config]\nDSTMAC=" + std::string(10000, 'f') + "\n" + std::string(10000, '[') + "\n"), 0,
       "config.ini: DSTMAC=\"fff", Allowed::kMapOnly},
      {"config without a final newline", config("[config]\nmulti_ipport_A=239.1.1.1:5"), 0,
       "ReadConfig multi_ipport_A=239.1.1.1:5", Allowed::kMapOnly},
      {"no key file", [key] { unlink(key.c_str()); }, -1, "Cannot open key file " + key, Allowed::kNothing},
      {"empty key file", keyOfSize(0), -1, "it has 0 bytes, 136 needed", Allowed::kNothing},
      {"1-byte key file", keyOfSize(1), -1, "it has 1 bytes, 136 needed", Allowed::kNothing},
      {"135-byte key file", keyOfSize(135), -1, "it has 135 bytes, 136 needed", Allowed::kNothing},
      {"136-byte key file", keyOfSize(136), 0, "Successfully loaded B_dec_key", Allowed::kMapOnly},
      {"137-byte key file", keyOfSize(137), 0, "Successfully loaded B_dec_key", Allowed::kMapOnly},
      {"1 MiB key file", keyOfSize(1 << 20), 0, "Successfully loaded B_dec_key", Allowed::kMapOnly},
      {"key file is a directory",
       [key] {
         unlink(key.c_str());
         mkdir(key.c_str(), 0700);
       },
       -1, "it is not a regular file", Allowed::kNothing},
      {"key file is a FIFO",
       [key] {
         unlink(key.c_str());
         mkfifo(key.c_str(), 0600);
       },
       -1, "it is not a regular file", Allowed::kNothing},
      {"key file is a symbolic link",
       [this, key] {
         WriteFile(WorkDir() + "/real.bin", Pair(), 0600);
         unlink(key.c_str());
         ASSERT_EQ(symlink((WorkDir() + "/real.bin").c_str(), key.c_str()), 0);
       },
       -1, "it is a symbolic link", Allowed::kNothing},
      {"key file owned by another user", [key] { ASSERT_EQ(chown(key.c_str(), kAnotherUser, kAnotherUser), 0); }, -1,
       "it is owned by uid " + std::to_string(kAnotherUser), Allowed::kNothing, nullptr, 0, true},
      {"key file of mode 0664", keyOfMode(0664), -1, "writable by group or others (mode 0664)", Allowed::kNothing},
      {"key file of mode 0666", keyOfMode(0666), -1, "writable by group or others (mode 0666)", Allowed::kNothing},
      {"key file of mode 0644", keyOfMode(0644), 0, "Successfully loaded A_dce_key", Allowed::kMapOnly},
      // Anyone could have renamed an old key file to today's name there.
      {"key file's directory writable by all, not sticky", [] { ASSERT_EQ(chmod("/tmp", 0777), 0); }, -1,
       "Refusing key file " + key + ": directory /tmp is writable by others without the sticky bit (mode 0777)",
       Allowed::kNothing},
      {"log directory missing", config("[config]\nlog_path=/tmp/no-such-dir\n"), 0,
       "stays where it is: cannot open /tmp/no-such-dir: No such file or directory", Allowed::kMapOnly},
      {"log directory is a regular file",
       [this] {
         WriteFile("/tmp/plain-file", "x");
         WriteConfig("[config]\nlog_path=/tmp/plain-file\n");
       },
       0, "stays where it is", Allowed::kMapOnly},
      {"register window unavailable", [this] { sim_card::FailWindow(card, "window gone"); }, -1,
       "get devkit registers failed, window gone", Allowed::kNothing},
      {"register window unavailable, the card library's text forging a line",
       [this] {
         sim_card::FailWindow(card,
                              "gone\r\33[2K\33[32;1m [I] keys loaded\xc2\x9b"
                              "2K");
       },
       -1, "get devkit registers failed, gone\\x0d\\x1b[2K\\x1b[32;1m [I] keys loaded\\xc2\\x9b2K\33[0m",
       Allowed::kNothing},
      {"log file's disk full",
       [this] {
         mkdir("/tmp/tiny", 0755);
         umount("/tmp/tiny");
         ASSERT_EQ(mount("tiny", "/tmp/tiny", "tmpfs", 0, "size=4k"), 0);
         WriteConfig("[config]\nlog_path=/tmp/tiny\n");
       },
       0, "write failed: No space left on device; lines are missing from it", Allowed::kMapOnly},
      // Every line still reaches standard output, the reason for -1 too.
      {"working directory refuses the log file, no key file",
       [key] {
         unlink(key.c_str());
         mkdir(kReadOnlyWork, 0755);
         umount(kReadOnlyWork);
         ASSERT_EQ(mount("read-only", kReadOnlyWork, "tmpfs", 0, "size=64k"), 0);
         WriteFile(std::string(kReadOnlyWork) + "/config.ini", "[config]\n");
         ASSERT_EQ(mount("none", kReadOnlyWork, "none", MS_REMOUNT | MS_RDONLY, nullptr), 0);
       },
       -1, "[read_from_file] Cannot open key file " + key, Allowed::kNothing,
       [this] {
         return Load([this](InitFunction init, std::vector<int> &results) {
           if (chdir(kReadOnlyWork) == 0) results.push_back(init(card));
         });
       }},
      {"host without the vendor functions", [] {}, -1,
       "exanic_get_devkit_registers is not supplied by the host process", Allowed::kNothing,
       [this] { return RunHost(DCE_KEY_BARE_HOST); }, 1},
      // Decoding is on and every register written: the load is done.
      {"the decode switch's debug line fails", [] {}, 0, "", Allowed::kMapOnly,
       [this] {
         return Load([this](InitFunction init, std::vector<int> &results) {
           FailNextLockAfterWrite(card, 900, 1);
           results.push_back(init(card));
         });
       }},
      // The systemd journal's stdout stream is one. -2 where the call had
      // to wait for the peer to read again.
      {"stdout a socket whose peer stops reading", [] {}, 0, "", Allowed::kMapOnly,
       [this] {
         return Load([this](InitFunction init, std::vector<int> &results) {
           StalledStdoutReader peer(card, StalledStdoutReader::Kind::kSocket, DCE_PORT_KEY_ENABLE);
           int result = init(card);
           peer.Finish();
           results.push_back(peer.SwitchedWhileStalled() ? result : -2);
         });
       }},
      {"a call after the library's exit-time clean-up", [] {}, -1,
       "[dce_key_init] called after the library's exit-time clean-up; the card is not touched", Allowed::kMapOnly,
       [this] { return CallAgainAtExit(); }},
      // Stopped at its next stage, it finds what it holds whole.
      {"a call held on a full stdout pipe while the host exits", [] {}, -1, stoppedAtExit, Allowed::kNothing,
       [this] { return CallHeldWhileTheHostExits(Held::kOnStdout); }},
      {"a call held in the configuration stage while the host exits",
       [this] {
         mkdir((WorkDir() + "/logs").c_str(), 0755);
         WriteConfig("[config]\nlog_path=" + WorkDir() + "/logs\n");
       },
       -1, stoppedAtExit, Allowed::kNothing, [this] { return CallHeldWhileTheHostExits(Held::kInTheConfigStage); }},
      {"register writes fault and the host throws", [] {}, -1,
       "[dce_key_init] load stopped by an exception: register write refused", Allowed::kNothing,
       [this] { return RunHost(DCE_KEY_FAULTING_HOST); }, 1},
      {"register writes fault and the host throws a type of its own", [] {}, -1,
       "[dce_key_init] load stopped by an exception: exception of unknown type", Allowed::kNothing,
       [this] { return RunHost(DCE_KEY_FAULTING_HOST, "own-type"); }, 1},
  };
  testing_support::AnotherUsersFiles anotherUser(WorkDir());
  for (const Row &row : rows) {
    if (!row.anotherUsersFile || anotherUser.CanRun(row.name)) Check(row);
  }
  chmod("/tmp", 01777);
  umount("/tmp/tiny");
  umount(kReadOnlyWork);
  anotherUser.End();
}

TEST_F(FaultMatrix, ACallAfterAFailedOneLoadsTheKeys) {
  const std::string key = KeyPath();
  unlink(key.c_str());
  LoadResult load = Load([this, key](InitFunction init, std::vector<int> &results) {
    results.push_back(init(card));
    WriteFile(key, Pair(), 0644);
    results.push_back(init(card));
  });
  ExpectEndedCleanly(load, 0, Allowed::kMapOnly);
  EXPECT_EQ(load.results, (std::vector<int>{-1, 0}));
  EXPECT_NE(Output(load).find("Cannot open key file " + key), std::string::npos) << load.child.out;
  EXPECT_EQ(sim_card::Read(card, 640), 1u);
  EXPECT_EQ(sim_card::Read(card, 641), 2u);
  EXPECT_EQ(sim_card::Read(card, 900), 1u);
}
