// Surroundings that production hosts do have: other users' files at the
// log file's predictable names, FIFOs, failing disks, a host whose stdout
// reader has gone or who closed stdout, a host that unloads and reloads the
// library, very long log paths, and a machine without mount namespaces.
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/host_harness.h"
#include "tests/e2e/read_fault.h"
#include "tests/support/another_user.h"
#include "tests/support/no_namespaces.h"

using namespace e2e;
using testing_support::ChildResult;
using testing_support::Count;
using testing_support::Exists;
using testing_support::Lines;
using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::RunInChild;
using testing_support::WriteFile;

namespace {

constexpr uid_t kOtherUser = 4242;

// Every log file name in `dir` that a load starting now could use.
std::vector<std::string> NamesAhead(const std::string &dir) {
  std::vector<std::string> names;
  std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 1; t <= now + 6; ++t) {
    std::tm local;
    localtime_r(&t, &local);
    char name[40];
    std::strftime(name, sizeof name, "Quor_R12_%Y%m%d_%H%M%S.log", &local);
    names.push_back(dir + "/" + name);
  }
  return names;
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  DIR *dir = opendir("/proc/self/fd");
  while (dirent *e = readdir(dir)) count += e->d_name[0] != '.';
  closedir(dir);
  return count;
}

void MountTmpfs(const std::string &dir) {
  mkdir(dir.c_str(), 0755);
  umount(dir.c_str());
  ASSERT_EQ(mount("dce-test", dir.c_str(), "tmpfs", 0, "size=1m"), 0);
}

}  // namespace

class HostileSurroundings : public Host {
 protected:
  std::string Pair() const { return KeyRecord(1, 1, KeyBytes(0x81)) + KeyRecord(2, 2, KeyBytes(0x19)); }

  void Fresh() {
    sim_card::Reset(card);
    for (const std::string &name : LogFiles()) unlink((WorkDir() + "/" + name).c_str());
    WriteConfig("[config]\n");
    WriteKeyFile(Pair());
  }

  // The lines of a complete load with nothing in its way.
  std::size_t LinesOfAPlainLoad() {
    Fresh();
    LoadResult load = LoadOnce();
    EXPECT_EQ(load.results, std::vector<int>{0});
    std::size_t lines = Lines(LogText()).size();
    Fresh();
    return lines;
  }
};

// At each predictable name, something planted by another user. Wherever it
// sits, the log must neither follow a link, nor block, nor take a file that
// is not its own; the load itself completes.
TEST_F(HostileSurroundings, PlantedLogFileNamesAreRefused) {
  const std::string victim = "/tmp/victim", dangling = "/tmp/dangling";
  struct Plant {
    const char *name;
    std::function<void(const std::string &)> at;
    bool anotherUsersFile = false;
  };
  const Plant plants[] = {
      {"link to a root-only file", [&](const std::string &p) { ASSERT_EQ(symlink(victim.c_str(), p.c_str()), 0); }},
      {"dangling link",
       [&](const std::string &p) {
         std::string target = dangling + "/" + p.substr(p.rfind('/') + 1);
         ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0);
       }},
      {"FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
      {"directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0777), 0); }},
      {"another user's file",
       [](const std::string &p) {
         WriteFile(p, "theirs\n", 0666);
         ASSERT_EQ(chown(p.c_str(), kOtherUser, kOtherUser), 0);
       },
       true},
  };
  struct Place {
    const char *name;
    std::string dir;
    bool isWorkDir;
  };
  const std::string sameFs = "/tmp/shared-logs", otherFs = "/tmp/other-fs";
  const Place places[] = {
      {"shared sticky working directory", WorkDir(), true},
      {"log_path on the same file system", sameFs, false},
      {"log_path on another file system", otherFs, false},
  };
  MountTmpfs(otherFs);
  mkdir(sameFs.c_str(), 0755);
  mkdir(dangling.c_str(), 01777);
  testing_support::AnotherUsersFiles anotherUser(WorkDir());
  for (const Place &place : places) {
    chmod(place.dir.c_str(), 01777);
    for (const Plant &plant : plants) {
      const std::string row = std::string(plant.name) + " in the " + place.name;
      if (plant.anotherUsersFile && !anotherUser.CanRun(row)) continue;
      SCOPED_TRACE(row);
      Fresh();
      if (!place.isWorkDir) WriteConfig("[config]\nlog_path=" + place.dir + "\n");
      WriteFile(victim, "root only\n", 0600);
      std::vector<std::string> names = NamesAhead(place.dir);
      for (const std::string &name : names) plant.at(name);

      LoadResult load = LoadOnce();
      EXPECT_FALSE(load.child.timedOut) << "hung";
      EXPECT_EQ(load.child.signal, 0);
      EXPECT_EQ(load.results, std::vector<int>{0});
      EXPECT_EQ(sim_card::Read(card, 900), 1u);
      EXPECT_EQ(ReadFile(victim), "root only\n");
      EXPECT_TRUE(ListDir(dangling).empty()) << "a file was created through a link";
      auto out = Lines(load.child.out);
      ASSERT_FALSE(out.empty());
      if (place.isWorkDir) {
        // No name could be opened: each line says so and is dropped.
        for (const std::string &line : out) {
          EXPECT_EQ(line.rfind("fopen: Quor_R12_", 0), 0u) << line;
          EXPECT_EQ(line.substr(line.size() - 7), " failed") << line;
        }
      } else {
        // The file stays in the working directory, whole.
        EXPECT_NE(load.child.out.find("[SetLogPath] log file " + WorkDir() + "/Quor_R12_"), std::string::npos);
        EXPECT_NE(load.child.out.find(" stays where it is: "), std::string::npos) << load.child.out;
        EXPECT_EQ(LogText(), load.child.out);
      }
      for (const std::string &name : names) {
        struct stat st;
        ASSERT_EQ(lstat(name.c_str(), &st), 0) << name;
        if (S_ISREG(st.st_mode)) {
          EXPECT_EQ(ReadFile(name), "theirs\n");
        }
        RemoveTree(name);
      }
    }
  }
  umount(otherFs.c_str());
  anotherUser.End();
}

// A config.ini or key file that cannot be read whole fails its stage the way
// a missing one does: nothing after it is read, nothing reaches the card.
TEST_F(HostileSurroundings, UnreadableFilesFailBeforeTheCard) {
  const std::string config = WorkDir() + "/config.ini";
  struct Row {
    const char *name;
    std::function<void()> setUp;       // in the test, before the load
    std::function<void()> inHost;      // in the host, before the call
    std::string message;
    bool configStage;  // the key file must then stay unread
  };
  const Row rows[] = {
      {"config.ini is a FIFO", [&] { unlink(config.c_str()); ASSERT_EQ(mkfifo(config.c_str(), 0644), 0); }, [] {},
       "ReadConfig is config.ini failed \nInit, _ReadConfig failed \n", true},
      {"config.ini fails at its first byte", [] {}, [&] { FailReadsOf(config, 0); },
       "ReadConfig is config.ini failed \nInit, _ReadConfig failed \n", true},
      {"config.ini fails after its header", [] {}, [&] { FailReadsOf(config, 9); },
       "ReadConfig is config.ini failed \nInit, _ReadConfig failed \n", true},
      {"key file fails at its first byte", [] {}, [&] { FailReadsOf(KeyPath(), 0); },
       "[read_from_file] Cannot read key file " + KeyPath() + ": Input/output error", false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    WriteConfig("[config]\nDSTIP=10.1.2.3\nmulti_ipport_A=239.9.9.9:9\n");
    row.setUp();
    AgeAccessTime(KeyPath());
    LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
      row.inHost();
      results.push_back(init(card));
    });
    EXPECT_FALSE(load.child.timedOut) << "hung";
    EXPECT_EQ(load.results, std::vector<int>{-1});
    EXPECT_NE(load.child.out.find(row.message), std::string::npos) << load.child.out;
    EXPECT_NE(load.child.out.find("Failed to initialize with file: " + KeyPath()), std::string::npos);
    if (row.configStage) {
      EXPECT_FALSE(WasRead(KeyPath()));
    }
    EXPECT_TRUE(sim_card::WrittenRegisters(card).empty());
    unlink(config.c_str());
  }
}

// The reader of the host's stdout has gone: the host lives on, the load
// completes, the log file has every line, and a SIGPIPE the host itself
// had pending stays pending for it.
TEST_F(HostileSurroundings, DeadStdoutReaderNeitherKillsTheHostNorEmptiesTheFile) {
  const std::size_t lines = LinesOfAPlainLoad();
  for (bool hostHasOnePending : {false, true}) {
    SCOPED_TRACE(hostHasOnePending ? "host blocks SIGPIPE and has one pending" : "host with SIGPIPE's default");
    Fresh();
    LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
      int ends[2];
      if (pipe(ends) != 0) return;
      close(ends[0]);
      dup2(ends[1], STDOUT_FILENO);
      close(ends[1]);
      sigset_t pipeOnly, now;
      sigemptyset(&pipeOnly);
      sigaddset(&pipeOnly, SIGPIPE);
      if (hostHasOnePending) {
        pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
        raise(SIGPIPE);
      }
      results.push_back(init(card));
      sigpending(&now);
      results.push_back(sigismember(&now, SIGPIPE));
      pthread_sigmask(SIG_SETMASK, nullptr, &now);
      results.push_back(sigismember(&now, SIGPIPE));
    });
    EXPECT_EQ(load.child.signal, 0) << "the host died";
    int expected = hostHasOnePending ? 1 : 0;
    EXPECT_EQ(load.results, (std::vector<int>{0, expected, expected}));
    EXPECT_EQ(Lines(LogText()).size(), lines);
    EXPECT_NE(LogText().find("set_fpga_reg addr: 900, val: 1"), std::string::npos);
  }
}

// A host that closed stdout: the log file must not become descriptor 1,
// where each line would reach it twice and the host's own text with them.
TEST_F(HostileSurroundings, ClosedStdoutGetsNoLogFile) {
  const std::size_t lines = LinesOfAPlainLoad();
  LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
    close(STDOUT_FILENO);
    results.push_back(init(card));
    std::printf("the host's own text\n");
    std::fflush(stdout);
    results.push_back(fcntl(STDOUT_FILENO, F_GETFD));
  });
  EXPECT_EQ(load.results, (std::vector<int>{0, -1}));
  std::string log = LogText();
  EXPECT_EQ(Lines(log).size(), lines);
  EXPECT_EQ(Count(log, "exanic dce version is"), 1u);
  EXPECT_EQ(log.find("the host's own text"), std::string::npos);
}

// Unloading the library closes its log file, so a host that loads it again
// and again keeps its descriptors.
TEST_F(HostileSurroundings, UnloadingClosesTheLogFile) {
  ChildResult r = RunInChild([this] {
    if (chdir(WorkDir().c_str()) != 0) return 90;
    auto cycle = [this] {
      void *library = dlopen(DCE_KEY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) return -2;
      int result = reinterpret_cast<InitFunction>(dlsym(library, "dce_key_init"))(card);
      dlclose(library);
      return result;
    };
    if (cycle() != 0) return 91;
    std::size_t before = OpenDescriptors();
    for (int i = 0; i < 200; ++i) {
      if (cycle() != 0) return 92;
    }
    std::size_t after = OpenDescriptors();
    std::fprintf(stderr, "descriptors: %zu before, %zu after\n", before, after);
    return before == after ? 0 : 93;
  }, 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A log path is used whole up to the system's path limit; one beyond it is
// never cut into a path nobody configured, even where such a path could be
// created.
TEST_F(HostileSurroundings, LongLogPathIsUsedWholeOrNotAtAll) {
  const std::string logs = "/tmp/long-logs", readOnly = "/tmp/read-only-work";
  // Cut to 1023 characters, the long path would name the file logs/leak.
  std::string toLeak = logs + "/";
  while (toLeak.size() + 4 < 1023) toLeak += toLeak.size() + 6 <= 1023 ? "./" : "/";
  std::string beyondLimit = toLeak + "leak/";
  while (beyondLimit.size() < 5000) beyondLimit += "d/";
  std::string withinLimit = logs;
  while (withinLimit.size() < 2000) withinLimit += "/.";
  struct Row {
    const char *name;
    std::string logPath;
    bool fileThere;
  };
  const Row rows[] = {{"2,000 characters", withinLimit, true}, {"5,000 characters", beyondLimit, false}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    RemoveTree(logs);
    mkdir(logs.c_str(), 0755);
    MountTmpfs(readOnly);
    WriteFile(readOnly + "/config.ini", "[config]\nlog_path=" + row.logPath + "\n");
    ASSERT_EQ(mount("none", readOnly.c_str(), "none", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
      if (chdir(readOnly.c_str()) == 0) results.push_back(init(card));
    });
    EXPECT_EQ(load.results, std::vector<int>{0});
    EXPECT_EQ(sim_card::Read(card, 900), 1u);
    std::vector<std::string> there = ListDir(logs);
    if (row.fileThere) {
      ASSERT_EQ(there.size(), 1u);
      EXPECT_EQ(there[0].rfind("Quor_R12_", 0), 0u);
      EXPECT_NE(ReadFile(logs + "/" + there[0]).find("set_fpga_reg addr: 900, val: 1"), std::string::npos);
    } else {
      EXPECT_TRUE(there.empty()) << there[0];
      EXPECT_NE(load.child.out.find("fopen: " + row.logPath + "/Quor_R12_"), std::string::npos);
    }
    umount(readOnly.c_str());
  }
  RemoveTree(logs);
}

// Where no private /tmp can be made (a container that forbids namespaces),
// the end-to-end suite says why: skipped on a developer's machine, failed
// in CI.
TEST(NoPrivateTmp, SkipsOnADeveloperMachineAndFailsInCi) {
  for (bool ci : {false, true}) {
    SCOPED_TRACE(ci ? "CI set" : "CI unset");
    ChildResult r = RunInChild([ci] {
      if (!testing_support::ForbidNamespaces()) return 126;
      if (ci) {
        setenv("CI", "true", 1);
      } else {
        unsetenv("CI");
      }
      execl(DCE_KEY_E2E_TESTS, DCE_KEY_E2E_TESTS, "--gtest_filter=EntryPoint.NullHandle*", static_cast<char *>(nullptr));
      return 127;
    }, 60);
    EXPECT_NE(r.out.find("no private /tmp here (cannot create a mount namespace"), std::string::npos) << r.out;
    if (ci) {
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_NE(r.out.find("CI is set: a test that cannot run fails"), std::string::npos);
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_NE(r.out.find("[  SKIPPED ]"), std::string::npos);
    }
  }
}
