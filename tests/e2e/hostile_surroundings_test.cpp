// Surroundings that production hosts do have: other users' files and links
// at the log file's predictable names, FIFOs, failing disks, a host whose
// stdout reader has gone, who closed a standard stream, who limits file
// sizes, runs under another effective user, forks or has small thread
// stacks, two hosts started in the same second, a host that unloads and
// reloads the library, very long log paths, and a machine without mount
// namespaces.
#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <regex>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "public/log/line/log_line.h"
#include "src/contract/config_file.h"
#include "src/contract/register_map.h"
#include "src/readers/log_line_parse.h"
#include "tests/e2e/host_harness.h"
#include "tests/e2e/read_fault.h"
#include "tests/e2e/stalled_reader.h"
#include "tests/support/another_user.h"
#include "tests/support/full_stdout.h"
#include "tests/support/no_namespaces.h"

using dce_key::contract::ConfigFile;
using dce_key::contract::ReadConfigFile;

using namespace e2e;
using testing_support::BlockedWriting;
using testing_support::ChildResult;
using testing_support::Count;
using testing_support::Exists;
using testing_support::kAnotherUser;
using testing_support::kThirdUser;
using testing_support::Lines;
using testing_support::ListDir;
using testing_support::MakeDirectory;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::RunInChild;
using testing_support::WriteFile;

namespace {

// Every log file name in `dir` that a load starting now could use.
std::vector<std::string> NamesAhead(const std::string &dir) {
  std::vector<std::string> names;
  std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 1; t <= now + 6; ++t) {
    std::tm local;
    localtime_r(&t, &local);
    names.push_back(Quor_R12::LogFileName(dir, local));
  }
  return names;
}

std::set<int> OpenDescriptors() {
  std::set<int> open;
  DIR *dir = opendir("/proc/self/fd");
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(dir)) open.insert(std::atoi(e->d_name));
  }
  closedir(dir);
  return open;
}

// Everything in the log files of `dir`.
std::string LogTextIn(const std::string &dir) {
  std::string text;
  for (const std::string &name : Quor_R12::LogFilesIn(dir)) text += ReadFile(dir + "/" + name);
  return text;
}

std::vector<std::string> SortedLines(const std::string &text) {
  std::vector<std::string> lines = Lines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// One call made on a bare pthread, not a std::thread: a child forked
// meanwhile must not inherit a heap block that only the missing thread
// frees (valgrind would call it a leak and fail the child's exit).
struct ThreadCall {
  InitFunction init;
  exanic_t *card;
  int result = -2;
  std::atomic<long> thread{0};  // its kernel thread id, once it runs
  pthread_t handle{};
};

// Starts `call`, with a stack of `stackSize` bytes and a guard of
// `guardSize` below it (0: the defaults).
bool StartCall(ThreadCall *call, std::size_t stackSize = 0, std::size_t guardSize = 0) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stackSize != 0) pthread_attr_setstacksize(&attributes, stackSize);
  if (guardSize != 0) pthread_attr_setguardsize(&attributes, guardSize);
  auto run = [](void *arg) -> void * {
    auto *c = static_cast<ThreadCall *>(arg);
    c->thread = syscall(SYS_gettid);
    c->result = c->init(c->card);
    return nullptr;
  };
  bool started = pthread_create(&call->handle, &attributes, run, call) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

// Whether `pid` exits with status 0 within TimeLimit(seconds); it is killed
// when not.
bool ExitsWithin(pid_t pid, unsigned seconds) {
  for (unsigned i = 0; i < testing_support::TimeLimit(seconds) * 100; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

void NoteChild(int) {}

// Makes the calling process (a host before its call) a background job on a
// pseudo-terminal with TOSTOP, as a shell makes `host &`: the process becomes
// the session's terminal owner, forks, and goes on as the child in a process
// group of its own, which the terminal's foreground group is not. The parent
// stays behind as the job's shell: it passes what the terminal receives to
// its own standard output and exits with the child's status, or with 95 when
// the child was stopped (it is then killed, so nothing waits for it).
void BecomeABackgroundJobOnATostopTerminal() {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || setsid() < 0) _exit(96);
  int terminal = open(ptsname(master), O_RDWR);  // the session's controlling terminal
  struct termios modes;
  if (terminal < 0 || tcgetattr(terminal, &modes) != 0) _exit(96);
  modes.c_lflag |= TOSTOP;
  if (tcsetattr(terminal, TCSANOW, &modes) != 0) _exit(96);
  struct sigaction onChild = {};
  onChild.sa_handler = NoteChild;
  sigaction(SIGCHLD, &onChild, nullptr);
  sigset_t childOnly, waiting;
  sigemptyset(&childOnly);
  sigaddset(&childOnly, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &childOnly, &waiting);
  std::fflush(nullptr);
  pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    dup2(terminal, STDOUT_FILENO);
    close(terminal);
    close(master);
    pthread_sigmask(SIG_SETMASK, &waiting, nullptr);
    return;
  }
  setpgid(job, job);
  close(terminal);
  // Reads the terminal until the job has exited and left nothing unread.
  // Once reaped, the job is never reported again: its exit is kept, and
  // the terminal is then read without waiting until it holds no more.
  bool exited = false;
  int status = 0;
  for (;;) {
    if (!exited && waitpid(job, &status, WNOHANG | WUNTRACED) == job) {
      if (WIFSTOPPED(status)) {
        std::fprintf(stderr, "the host was stopped by signal %d\n", WSTOPSIG(status));
        kill(job, SIGKILL);
        waitpid(job, nullptr, 0);
        _exit(95);
      }
      exited = true;
    }
    struct pollfd output = {master, POLLIN, 0};
    const struct timespec noWait = {0, 0};
    int ready = ppoll(&output, 1, exited ? &noWait : nullptr, &waiting);
    char bytes[4096];
    ssize_t n = ready > 0 && (output.revents & POLLIN) != 0 ? read(master, bytes, sizeof bytes) : 0;
    if (n > 0 && write(STDOUT_FILENO, bytes, static_cast<std::size_t>(n)) < 0) _exit(97);
    if (exited && n <= 0) _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 98);
  }
}

void MountTmpfs(const std::string &dir) {
  mkdir(dir.c_str(), 0755);
  umount(dir.c_str());
  ASSERT_EQ(mount("dce-test", dir.c_str(), "tmpfs", 0, "size=1m"), 0);
}

// Runs two hosts in `work` at once, each making one call on a card of its
// own, and returns what each wrote to its stdout. Both have written their
// first line before either reads config.ini, and so before either moves the
// log; each host's exit status 0 and its card's decode switch are expected.
std::array<std::string, 2> RunTwoHosts(const std::string &work, const std::array<exanic_t *, 2> &cards) {
  testing_support::ScratchDir outputs;
  const std::array<std::string, 2> out = {outputs / "host0", outputs / "host1"};
  int go[2], arrived[2], proceed[2];
  if (pipe(go) != 0 || pipe(arrived) != 0 || pipe(proceed) != 0) return {};
  pid_t hosts[2];
  for (int i = 0; i < 2; ++i) {
    hosts[i] = fork();
    if (hosts[i] != 0) continue;
    alarm(testing_support::TimeLimit(30));
    int fd = open(out[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || chdir(work.c_str()) != 0) _exit(90);
    void *library = dlopen(DCE_KEY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) _exit(91);
    auto init = reinterpret_cast<InitFunction>(dlsym(library, "dce_key_init"));
    char byte;
    BeforeFirstReadOf(work + "/config.ini", [&] {
      if (write(arrived[1], "x", 1) != 1 || read(proceed[0], &byte, 1) != 1) _exit(93);
    });
    if (read(go[0], &byte, 1) != 1) _exit(92);
    _exit(init(cards[i]) == 0 ? 0 : 1);
  }
  close(arrived[1]);
  char bytes[2];
  EXPECT_EQ(write(go[1], "xx", 2), 2);
  for (std::size_t got = 0; got < 2;) {
    ssize_t n = read(arrived[0], bytes + got, 2 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(write(proceed[1], "xx", 2), 2);
  for (int fd : {go[0], go[1], arrived[0], proceed[0], proceed[1]}) close(fd);
  for (int i = 0; i < 2; ++i) {
    int status = -1;
    waitpid(hosts[i], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "host " << i << " status " << status;
    EXPECT_EQ(sim_card::Read(cards[i], 900), 1u);
    sim_card::Reset(cards[i]);
  }
  return {ReadFile(out[0]), ReadFile(out[1])};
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

  // The log of a complete load with nothing in its way.
  std::string PlainLog() {
    Fresh();
    LoadResult load = LoadOnce();
    EXPECT_EQ(load.results, std::vector<int>{0});
    std::string log = LogText();
    Fresh();
    return log;
  }
};

// At each predictable name, something planted by another user. Wherever it
// sits, the log must neither follow a link, nor block, nor take a file that
// is not its own, nor one with a second name; the load itself completes.
TEST_F(HostileSurroundings, PlantedLogFileNamesAreRefused) {
  const std::string victim = "/tmp/victim", dangling = "/tmp/dangling";
  struct Plant {
    const char *name;
    std::function<void(const std::string &)> at;
    bool anotherUsersFile = false;  // the row needs another user: a file given away, or a host running as one
    uid_t hostUser = 0;             // when not 0, the host's effective user (its real one stays root)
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
         ASSERT_EQ(chown(p.c_str(), kAnotherUser, kAnotherUser), 0);
       },
       true},
      {"hard link to a file of the host's user",
       [](const std::string &p) {
         std::string own = p.substr(0, p.rfind('/')) + "/.own";
         if (!Exists(own)) WriteFile(own, "theirs\n");
         ASSERT_EQ(link(own.c_str(), p.c_str()), 0);
       }},
      {"the real user's file, the host running as another effective user",
       [](const std::string &p) { WriteFile(p, "theirs\n", 0666); }, true, kAnotherUser},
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
  const std::size_t plainLines = Lines(PlainLog()).size();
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

      LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
        if (plant.hostUser != 0 && seteuid(plant.hostUser) != 0) return;
        results.push_back(init(card));
      });
      EXPECT_FALSE(load.child.timedOut) << "hung";
      EXPECT_EQ(load.child.signal, 0);
      EXPECT_EQ(load.results, std::vector<int>{0});
      EXPECT_EQ(sim_card::Read(card, 900), 1u);
      EXPECT_EQ(ReadFile(victim), "root only\n");
      EXPECT_TRUE(ListDir(dangling).empty()) << "a file was created through a link";
      auto out = Lines(load.child.out);
      ASSERT_FALSE(out.empty());
      if (place.isWorkDir) {
        // No name could be opened: each line says so, and goes to
        // standard output alone, the load's last line included.
        ASSERT_EQ(out.size() % 2, 0u) << load.child.out;
        for (std::size_t i = 0; i < out.size(); i += 2) {
          EXPECT_EQ(out[i].rfind("fopen: Quor_R12_", 0), 0u) << out[i];
          EXPECT_EQ(out[i].substr(out[i].size() - 7), " failed") << out[i];
          EXPECT_EQ(out[i + 1].rfind("\33[", 0), 0u) << out[i + 1];
        }
        EXPECT_EQ(out.size(), 2 * plainLines) << load.child.out;
        EXPECT_NE(load.child.out.find("set_fpga_reg addr: 900, val: 1"), std::string::npos);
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

// Who may change what a load reads, and where it then writes, is judged by
// one rule on each of the three paths: config.ini (its working directory,
// or a link at its name), the key file (its directory, or a link at its
// name: never followed) and the log_path directory (or a link at its
// name). A directory owned by another user, or writable by group or others
// without the sticky bit, or a link owned by another user, refuses the
// config.ini and the key file, and keeps the log where it is. A directory
// its group may write adds that group to config.ini's writers instead, so
// its log_path reaches only where that group could already write. An ACL
// entry that lets another user write counts as that user (not as the
// group its mask shows), and a host that holds CAP_DAC_OVERRIDE makes
// config.ini's owner, its own user, a writer.
TEST_F(HostileSurroundings, OneTrustRuleForConfigKeyFileAndLogDirectory) {
  const std::string work = WorkDir(), config = work + "/config.ini", key = KeyPath();
  const std::string logDir = "/tmp/trust-logs", linked = "/tmp/trust-linked";
  const std::string text = "[config]\nlog_path=" + logDir + "\nDSTIP=10.1.2.3\n";
  const std::string other = std::to_string(kAnotherUser);
  auto owned = [&](const std::string &what) {
    return what + " is owned by uid " + other + ", not by " + testing_support::TrustedOwners(geteuid());
  };
  auto unsticky = [](const std::string &dir, const std::string &who, const char *mode) {
    return "directory " + dir + " is writable by " + who + " without the sticky bit (mode " + mode + ")";
  };
  enum Condition {
    kOwned,
    kGroupWritable,
    kWorldWritable,
    kStickyOwned,
    kAclWritable,
    kAclWritableFile,
    kOwnedByACapableHost,
    kLinkOfAnother,
    kLinkOfRoot,
    kGroupsDiffer
  };
  const char *conditions[] = {"owned by another user",
                              "group-writable without sticky",
                              "world-writable without sticky",
                              "sticky but owned by another user",
                              "writable by another user through an ACL entry, without sticky",
                              "the file writable by another user through an ACL entry",
                              "owned by the host's user, the host holding CAP_DAC_OVERRIDE",
                              "a link owned by another user",
                              "a link owned by root",
                              "group-writable, log_path in another group's sticky directory"};
  auto setfacl = [](const std::string &arguments) {
    ASSERT_EQ(std::system(("setfacl " + arguments).c_str()), 0) << "setfacl " << arguments;
  };
  // Makes `dir` meet `condition` (a directory condition), or `name` (a
  // file condition), or makes `name` a link to `target` (a link
  // condition).
  auto meet = [&](int condition, const std::string &dir, const std::string &name, const std::string &target) {
    switch (condition) {
      case kOwned: ASSERT_EQ(chown(dir.c_str(), kAnotherUser, kAnotherUser), 0); break;
      case kGroupsDiffer:
        ASSERT_EQ(chown(logDir.c_str(), 0, kThirdUser), 0);
        ASSERT_EQ(chmod(logDir.c_str(), 01775), 0);
        [[fallthrough]];
      case kGroupWritable:
        ASSERT_EQ(chown(dir.c_str(), 0, kAnotherUser), 0);
        ASSERT_EQ(chmod(dir.c_str(), 0775), 0);
        break;
      case kWorldWritable: ASSERT_EQ(chmod(dir.c_str(), 0777), 0); break;
      case kStickyOwned:
        ASSERT_EQ(chown(dir.c_str(), kAnotherUser, kAnotherUser), 0);
        ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
        break;
      // The mode then shows only the ACL's mask, as the group's write bit.
      case kAclWritable:
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        setfacl("-m u:" + other + ":rwx " + dir);
        break;
      case kAclWritableFile: setfacl("-m u:" + other + ":rw " + name); break;
      case kOwnedByACapableHost:
        ASSERT_EQ(chown(config.c_str(), kAnotherUser, kAnotherUser), 0);
        if (dir != work) {
          ASSERT_EQ(chown(dir.c_str(), kAnotherUser, kAnotherUser), 0);
        }
        break;
      default:
        RemoveTree(name);
        ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
        if (condition == kLinkOfAnother) {
          ASSERT_EQ(lchown(name.c_str(), kAnotherUser, kAnotherUser), 0);
        }
    }
  };
  struct Row {
    const char *path;
    int condition;
    int result;
    std::string line;          // a text the output must hold
    std::string logIn;         // the one directory that holds a log file afterwards
    mode_t logDirMode = 0755;  // 01775: one that root's group, which the ACL rows' masks show, could write
  };
  const std::string refusingConfig = "[_ReadConfig] Refusing config.ini: ";
  const std::string refusingKey = "[read_from_file] Refusing key file " + key + ": ";
  const std::string stays = " stays where it is: ";
  auto userMayNot = [&](const char *mode) {
    return "config.ini may be changed by user " + other + ", which may not write there (mode " + mode + ", owner 0)";
  };
  auto aclUnsticky = [&](const std::string &dir) {
    return "directory " + dir + " is writable by user " + other + " (by its ACL) without the sticky bit (mode 0775)";
  };
  const Row rows[] = {
      {"config.ini", kOwned, -1, refusingConfig + owned("directory " + work), work},
      {"config.ini", kGroupWritable, 0,
       stays + "directory " + logDir + ": config.ini may be changed by group " + other +
           ", which may not write there (mode 0755, group 0)",
       work},
      {"config.ini", kGroupsDiffer, 0,
       stays + "directory " + logDir + ": config.ini may be changed by group " + other +
           ", which may not write there (mode 1775, group " + std::to_string(kThirdUser) + ")",
       work},
      {"config.ini", kWorldWritable, -1, refusingConfig + unsticky(work, "others", "0777"), work},
      {"config.ini", kStickyOwned, -1, refusingConfig + owned("directory " + work), work},
      {"config.ini", kLinkOfAnother, -1, refusingConfig + owned("link " + config), work},
      {"config.ini", kLinkOfRoot, 0, "[_ReadConfig] log_path[" + logDir + "]", logDir},
      // The ACL's user is the writer, not the group that its mask shows.
      {"config.ini", kAclWritable, 0, stays + "directory " + logDir + ": " + userMayNot("1775"), work, 01775},
      {"config.ini", kAclWritableFile, 0, stays + "directory " + logDir + ": " + userMayNot("1775"), work, 01775},
      // A host that may write where its user may not: whoever acts as that
      // user reaches through it only where they could write themselves.
      {"config.ini", kOwnedByACapableHost, 0, stays + "directory " + logDir + ": " + userMayNot("0755"), work},
      {"key file", kOwned, -1, refusingKey + owned("directory /tmp"), logDir},
      {"key file", kGroupWritable, -1, refusingKey + unsticky("/tmp", "group " + other, "0775"), logDir},
      {"key file", kWorldWritable, -1, refusingKey + unsticky("/tmp", "others", "0777"), logDir},
      {"key file", kStickyOwned, -1, refusingKey + owned("directory /tmp"), logDir},
      {"key file", kLinkOfAnother, -1, refusingKey + "it is a symbolic link", logDir},
      {"key file", kLinkOfRoot, -1, refusingKey + "it is a symbolic link", logDir},
      {"key file", kAclWritable, -1, refusingKey + aclUnsticky("/tmp"), logDir},
      {"key file", kAclWritableFile, -1, refusingKey + "it is writable by group or others (mode 0664)", logDir},
      {"log_path", kOwned, 0, stays + owned("directory " + logDir), work},
      {"log_path", kGroupWritable, 0, stays + unsticky(logDir, "group " + other, "0775"), work},
      {"log_path", kWorldWritable, 0, stays + unsticky(logDir, "others", "0777"), work},
      {"log_path", kStickyOwned, 0, stays + owned("directory " + logDir), work},
      {"log_path", kLinkOfAnother, 0, stays + owned("link " + logDir), work},
      {"log_path", kLinkOfRoot, 0, "[_ReadConfig] log_path[" + logDir + "]", linked},
      {"log_path", kAclWritable, 0, stays + aclUnsticky(logDir), work},
      {"log_path", kOwnedByACapableHost, 0, "[_ReadConfig] log_path[" + logDir + "]", logDir},
  };
  testing_support::AnotherUsersFiles anotherUser(work);
  for (const Row &row : rows) {
    const std::string name = std::string(row.path) + ", " + conditions[row.condition];
    const bool capableHost = row.condition == kOwnedByACapableHost;
    const bool anotherUsersFile = row.condition != kWorldWritable && row.condition != kLinkOfRoot &&
                                  row.condition != kAclWritable && row.condition != kAclWritableFile;
    if (capableHost ? !anotherUser.CanRunHoldingDacOverride(name) : anotherUsersFile && !anotherUser.CanRun(name)) {
      continue;
    }
    SCOPED_TRACE(name);
    Fresh();
    for (const std::string &dir : {logDir, linked}) {
      RemoveTree(dir);
      MakeDirectory(dir);
    }
    chmod(logDir.c_str(), row.logDirMode);
    WriteConfig(text);
    const std::string path = row.path;
    if (path == "config.ini") {
      WriteFile(linked + "/config.ini", text);
      meet(row.condition, work, config, linked + "/config.ini");
    } else if (path == "key file") {
      WriteFile(linked + "/key.bin", Pair());
      meet(row.condition, "/tmp", key, linked + "/key.bin");
    } else {
      meet(row.condition, logDir, logDir, linked);
    }
    AgeAccessTime(key);
    LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
      if (capableHost && testing_support::BecomeAnotherUserHoldingDacOverride() != 0) return;
      results.push_back(init(card));
    });
    // Put back before anything is checked, so that a failed check leaves
    // the next row its surroundings.
    EXPECT_EQ(chown(work.c_str(), 0, 0) | chmod(work.c_str(), 0700), 0);
    EXPECT_EQ(chown("/tmp", 0, 0) | chmod("/tmp", 01777), 0);
    EXPECT_EQ(std::system(("setfacl -b " + work + " /tmp").c_str()), 0);
    EXPECT_FALSE(load.child.timedOut) << "hung";
    EXPECT_EQ(load.child.signal, 0);
    EXPECT_EQ(load.results, std::vector<int>{row.result}) << load.child.out;
    EXPECT_NE(load.child.out.find(row.line), std::string::npos) << "no line says: " << row.line << "\n"
                                                                << load.child.out;
    if (row.result == 0) {
      EXPECT_EQ(sim_card::Read(card, 922), 0x0A010203u);
      EXPECT_EQ(sim_card::Read(card, 900), 1u);
    } else {
      EXPECT_TRUE(sim_card::WrittenRegisters(card).empty());
    }
    if (path == "config.ini" && row.result != 0) {
      EXPECT_FALSE(WasRead(key));
    }
    // The log is whole in the one directory allowed, and nothing else
    // appeared anywhere the row let someone else reach.
    struct stat st;
    const bool logDirIsLink = lstat(logDir.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    for (const std::string &dir : {work, logDir, linked}) {
      if (dir == logDir && logDirIsLink) continue;  // the directory it names is `linked`
      std::vector<std::string> logs = Quor_R12::LogFilesIn(dir);
      EXPECT_EQ(logs.size(), dir == row.logIn ? 1u : 0u) << dir;
      EXPECT_TRUE(ListDir(dir, ".").empty()) << "a hidden file stayed in " << dir;
      if (dir == row.logIn && logs.size() == 1) {
        std::string log = ReadFile(dir + "/" + logs[0]);
        if (row.result == 0) {
          EXPECT_EQ(log, load.child.out);
        } else {
          EXPECT_NE(log.find(row.line), std::string::npos) << log;
        }
      }
    }
    unlink(key.c_str());
  }
  RemoveTree(logDir);
  RemoveTree(linked);
  anotherUser.End();
}

// The log_path directory, made by another user during the call (as a
// directory of their own, or as their link to a directory only root may
// write), never receives root's log. And a file of theirs swapped in at
// the log's old name between the move's check and its rename never takes
// the log's name: it goes back, and the log is copied from its descriptor.
TEST_F(HostileSurroundings, ALogDirectoryOrNameSwappedByAnotherUserNeverTakesTheLog) {
  const std::string logDir = "/tmp/dcelogs", rootOnly = "/tmp/root-only", aside = WorkDir() + "/aside";
  const std::string other = std::to_string(kAnotherUser);
  struct Row {
    const char *name;
    std::function<void()> inCall;  // at config.ini's first read
    bool swapAtRename;
    std::string line;
  };
  const Row rows[] = {
      {"a directory of their own",
       [&] {
         mkdir(logDir.c_str(), 0755);
         ASSERT_EQ(chown(logDir.c_str(), kAnotherUser, kAnotherUser), 0);
       },
       false, "stays where it is: directory " + logDir + " is owned by uid " + other},
      {"their link to a root-only directory",
       [&] {
         ASSERT_EQ(symlink(rootOnly.c_str(), logDir.c_str()), 0);
         ASSERT_EQ(lchown(logDir.c_str(), kAnotherUser, kAnotherUser), 0);
       },
       false, "stays where it is: link " + logDir + " is owned by uid " + other},
      {"their file at the log's name between the check and the rename", [&] { mkdir(logDir.c_str(), 0755); }, true,
       "[_ReadConfig] log_path[" + logDir + "]"},
  };
  testing_support::AnotherUsersFiles anotherUser(WorkDir());
  for (const Row &row : rows) {
    if (!row.swapAtRename && !anotherUser.CanRun(row.name)) continue;
    SCOPED_TRACE(row.name);
    Fresh();
    RemoveTree(logDir);
    RemoveTree(rootOnly);
    mkdir(rootOnly.c_str(), 0700);
    WriteConfig("[config]\nlog_path=" + logDir + "\n");
    LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
      BeforeFirstReadOf(WorkDir() + "/config.ini", row.inCall);
      if (row.swapAtRename) {
        BeforeFirstRenameIn(WorkDir(), [&](const std::string &name) {
          if (rename(name.c_str(), aside.c_str()) == 0) WriteFile(name, "not the log\n");
          if (chown(name.c_str(), kAnotherUser, kAnotherUser) != 0) {
          }
        });
      }
      results.push_back(init(card));
    });
    EXPECT_EQ(load.results, std::vector<int>{0});
    EXPECT_EQ(sim_card::Read(card, 900), 1u);
    EXPECT_NE(load.child.out.find(row.line), std::string::npos) << load.child.out;
    EXPECT_TRUE(ListDir(rootOnly).empty());
    if (row.swapAtRename) {
      std::vector<std::string> left = LogFiles(), moved = Quor_R12::LogFilesIn(logDir);
      ASSERT_EQ(left.size(), 1u) << "their file was not put back";
      EXPECT_EQ(ReadFile(WorkDir() + "/" + left[0]), "not the log\n");
      ASSERT_EQ(moved.size(), 1u);
      EXPECT_EQ(ReadFile(logDir + "/" + moved[0]), load.child.out);
      EXPECT_TRUE(ListDir(logDir, ".").empty()) << "a copy under a hidden name stayed";
    } else {
      EXPECT_EQ(LogText(), load.child.out);
      EXPECT_TRUE(Quor_R12::LogFilesIn(logDir).empty());
    }
    unlink(aside.c_str());
  }
  RemoveTree(logDir);
  RemoveTree(rootOnly);
  anotherUser.End();
}

// A config.ini or key file that cannot be read whole fails its stage the way
// a missing one does: nothing after it is read, nothing reaches the card.
TEST_F(HostileSurroundings, UnreadableFilesFailBeforeTheCard) {
  const std::string config = WorkDir() + "/config.ini";
  struct Row {
    const char *name;
    std::function<void()> setUp;   // in the test, before the load
    std::function<void()> inHost;  // in the host, before the call
    std::string message;
    bool configStage;  // the key file must then stay unread
  };
  const Row rows[] = {
      {"config.ini is a FIFO",
       [&] {
         unlink(config.c_str());
         ASSERT_EQ(mkfifo(config.c_str(), 0644), 0);
       },
       [] {}, "ReadConfig is config.ini failed \nInit, _ReadConfig failed \n", true},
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

// The contract tells a config.ini whose read failed from a refused one,
// as the key file's reader does; the loader refuses both the same way.
TEST_F(HostileSurroundings, AFailedReadOfConfigIsCannotRead) {
  const std::string config = WorkDir() + "/config.ini";
  WriteConfig("[config]\n");
  FailReadsOf(config, 4);
  ConfigFile file = ReadConfigFile(config);
  EXPECT_EQ(file.outcome, ConfigFile::kCannotRead);
  EXPECT_EQ(file.reason, "cannot read it: Input/output error");
}

// The library's writes raise SIGPIPE where the reader of stdout has gone,
// SIGXFSZ past the host's file-size limit, and SIGTTOU on a terminal that
// stops background jobs that write. None kills or stops the host: the
// load completes, and the line is lost on that output only. A signal that the
// host had pending, or raised itself during the call while the library's
// writes succeeded, stays pending for it.
TEST_F(HostileSurroundings, WriteSignalsNeitherKillTheHostNorAreTakenFromIt) {
  const std::string plain = PlainLog();
  const rlim_t belowTheLog = plain.size() / 2, wellAboveIt = 1 << 20;
  const std::string ownFile = WorkDir() + "/the-host's-own-file";
  auto deadStdoutReader = [] {
    int ends[2];
    if (pipe(ends) != 0) return;
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
  };
  auto sizeLimit = [](rlim_t bytes) {
    return [bytes] {
      struct rlimit limit = {bytes, bytes};
      setrlimit(RLIMIT_FSIZE, &limit);
    };
  };
  auto ownSigpipe = [] {
    int ends[2];
    if (pipe(ends) != 0) return;
    close(ends[0]);
    if (write(ends[1], "x", 1) < 0) {
    }
    close(ends[1]);
  };
  auto ownSigxfsz = [&] {
    int fd = open(ownFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (pwrite(fd, "x", 1, static_cast<off_t>(wellAboveIt)) < 0) {
    }
    close(fd);
  };
  struct Row {
    const char *name;
    int signal;
    std::function<void()> beforeCall;  // in the host
    std::function<void()> duringCall;  // in the calling thread, inside the call
    bool hostBlocks;                   // the host blocks the signal itself
    bool pendingAfter;
    bool logWhole;
  };
  const Row rows[] = {
      {"dead stdout reader, SIGPIPE's default", SIGPIPE, deadStdoutReader, nullptr, false, false, true},
      {"dead stdout reader, the host blocks SIGPIPE and has one pending", SIGPIPE,
       [&] {
         deadStdoutReader();
         raise(SIGPIPE);
       },
       nullptr, true, true, true},
      {"the host raises its own SIGPIPE during the call", SIGPIPE, [] {}, ownSigpipe, true, true, true},
      {"file-size limit below the log's size, SIGXFSZ's default", SIGXFSZ, sizeLimit(belowTheLog), nullptr, false,
       false, false},
      {"file-size limit below the log's size, the host blocks SIGXFSZ and has one pending", SIGXFSZ,
       [&] {
         sizeLimit(belowTheLog)();
         raise(SIGXFSZ);
       },
       nullptr, true, true, false},
      {"the host raises its own SIGXFSZ during the call", SIGXFSZ, sizeLimit(wellAboveIt), ownSigxfsz, true, true,
       true},
      {"a background job on a terminal with TOSTOP", SIGTTOU, BecomeABackgroundJobOnATostopTerminal, nullptr, false,
       false, true},
      // The systemd journal's stdout stream is one: its reader ends the
      // stall after the decode switch (the child's exit ends it).
      {"a stdout socket whose peer stops reading", SIGPIPE,
       [this] { new StalledStdoutReader(card, StalledStdoutReader::Kind::kSocket, DCE_PORT_KEY_ENABLE); }, nullptr,
       false, false, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
      sigset_t only, now;
      sigemptyset(&only);
      sigaddset(&only, row.signal);
      if (row.hostBlocks) pthread_sigmask(SIG_BLOCK, &only, nullptr);
      row.beforeCall();
      if (row.duringCall) BeforeFirstReadOf(WorkDir() + "/config.ini", row.duringCall);
      results.push_back(init(card));
      sigpending(&now);
      results.push_back(sigismember(&now, row.signal));
      pthread_sigmask(SIG_SETMASK, nullptr, &now);
      results.push_back(sigismember(&now, row.signal));
    });
    EXPECT_EQ(load.child.signal, 0) << "the host died";
    EXPECT_EQ(load.results, (std::vector<int>{0, row.pendingAfter, row.hostBlocks}));
    EXPECT_EQ(sim_card::Read(card, 900), 1u);
    std::string log = LogText();
    if (row.logWhole) {
      EXPECT_EQ(Lines(log).size(), Lines(plain).size());
      EXPECT_NE(log.find("set_fpga_reg addr: 900, val: 1"), std::string::npos);
    } else {
      EXPECT_FALSE(log.empty());
      EXPECT_LE(log.size(), belowTheLog);
    }
    unlink(ownFile.c_str());
  }
}

// A host's stdout reader that stalls while the card does not decode (a log
// shipper behind, a pipe full of the host's own output) does not keep the
// card from decoding: the decode switch is stored while the reader is
// stalled, the call completes, and standard output then holds every line,
// in order, byte for byte as the log file does.
TEST_F(HostileSurroundings, StalledStdoutReaderNeverHoldsTheCardOff) {
  using Kind = StalledStdoutReader::Kind;
  struct Row {
    const char *name;
    Kind kind;
    uint32_t stallAfter;       // the store whose line finds the pipe full
    const char *throughFirst;  // a window line that stdout took before, if any
    uint32_t biteAfter;        // the store after which the reader reads a little, or 0
  };
  const Row rows[] = {
      {"a pipe, its reader stalled once the control reset is stored", Kind::kPipe, DCE_PORT_KEY_ENABLE, nullptr, 0},
      {"a pipe that fills partway through the window", Kind::kPipe, L2_NET_SRC_MAC_LOW,
       "set_fpga_reg addr: 910, val: 0", 0},
      // The later lines still wait behind the first that waited.
      {"a pipe whose reader reads a little while lines wait", Kind::kPipe, DCE_PORT_KEY_ENABLE, nullptr,
       L2_NET_SRC_MAC_LOW},
      {"a socket, its peer stalled once the control reset is stored", Kind::kSocket, DCE_PORT_KEY_ENABLE, nullptr, 0},
  };
  const std::string stdoutCopy = WorkDir() + "/stdout-read";
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
      StalledStdoutReader reader(card, row.kind, row.stallAfter, row.biteAfter);
      results.push_back(init(card));
      std::string read = reader.Finish();
      results.push_back(reader.SwitchedWhileStalled());
      WriteFile(stdoutCopy,
                read.substr(0, reader.BeforeFiller()) + "\n--- filled here ---\n" + read.substr(reader.BeforeFiller()));
    });
    EXPECT_EQ(load.results, (std::vector<int>{0, 1})) << "the window waited for the reader";
    EXPECT_EQ(sim_card::Read(card, DCE_KEY_DECODE_SWITCH), 1u);
    std::string copy = ReadFile(stdoutCopy);
    std::size_t filled = copy.find("\n--- filled here ---\n");
    ASSERT_NE(filled, std::string::npos);
    std::string before = copy.substr(0, filled), after = copy.substr(filled + 21);
    EXPECT_EQ(before + after, LogText());
    EXPECT_NE(after.find("set_fpga_reg addr: 900, val: 1"), std::string::npos);
    if (row.throughFirst != nullptr) {
      EXPECT_NE(before.find(row.throughFirst), std::string::npos) << before;
    } else {
      EXPECT_EQ(before.find("set_fpga_reg"), std::string::npos) << before;
    }
    unlink(stdoutCopy.c_str());
  }
}

// A host that closed one of its standard streams: the log file must not take
// that descriptor, where the host's own text would reach it (and, on stdout,
// every line twice). Each descriptor the library opened is closed on exec,
// so programs that the host runs do not inherit the log.
TEST_F(HostileSurroundings, ClosedStandardStreamGetsNoLogFile) {
  const std::size_t lines = Lines(PlainLog()).size();
  const std::string otherFs = "/tmp/other-fs";
  MountTmpfs(otherFs);
  struct Row {
    const char *name;
    int closed;
    std::string logDir;
  };
  const Row rows[] = {
      {"stdin closed", STDIN_FILENO, WorkDir()},
      {"stdout closed", STDOUT_FILENO, WorkDir()},
      {"stderr closed", STDERR_FILENO, WorkDir()},
      {"stdin closed, log_path on another file system", STDIN_FILENO, otherFs},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    if (row.logDir != WorkDir()) WriteConfig("[config]\nlog_path=" + row.logDir + "\n");
    LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
      std::set<int> before = OpenDescriptors();
      close(row.closed);
      results.push_back(init(card));
      static const char kText[] = "the host's own text\n";
      results.push_back(static_cast<int>(write(row.closed, kText, sizeof kText - 1)));
      results.push_back(fcntl(row.closed, F_GETFD));
      int inherited = 0;
      for (int fd : OpenDescriptors()) inherited += before.count(fd) == 0 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0;
      results.push_back(inherited);
    });
    EXPECT_EQ(load.results, (std::vector<int>{0, -1, -1, 0}));
    std::string log = LogTextIn(row.logDir);
    EXPECT_EQ(Lines(log).size(), lines);
    EXPECT_EQ(Count(log, "exanic dce version is"), 1u);
    EXPECT_EQ(log.find("the host's own text"), std::string::npos);
    for (const std::string &name : Quor_R12::LogFilesIn(row.logDir)) unlink((row.logDir + "/" + name).c_str());
  }
  umount(otherFs.c_str());
}

// A host forks while another of its threads is inside a call, blocked on a
// full stdout pipe with the logger's lock held. The child has no such thread,
// so nothing at its exit may wait for that lock.
TEST_F(HostileSurroundings, ForkedChildExitsWhileAnotherThreadIsInACall) {
  LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
    int ends[2];
    if (pipe(ends) != 0) return;
    static const char kFill[4096] = {};
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    while (write(ends[1], kFill, sizeof kFill) > 0) {
    }
    fcntl(ends[1], F_SETFL, 0);
    int ownStdout = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    ThreadCall call = {init, card};
    ASSERT_TRUE(StartCall(&call));
    // The first line, the version line, blocks on stdout with the lock held;
    // the thread then holds nothing on the heap that the child could inherit.
    while (call.thread == 0 || !BlockedWriting(call.thread, STDOUT_FILENO)) usleep(1000);
    pid_t child = fork();
    if (child == 0) exit(0);
    bool exited = ExitsWithin(child, 10);
    dup2(ownStdout, STDOUT_FILENO);
    close(ends[1]);
    std::thread drain([&] {
      char bytes[4096];
      while (read(ends[0], bytes, sizeof bytes) > 0) {
      }
    });
    pthread_join(call.handle, nullptr);
    drain.join();
    results.push_back(call.result);
    results.push_back(exited);
  });
  EXPECT_EQ(load.child.signal, 0);
  EXPECT_EQ(load.results, (std::vector<int>{0, 1})) << "the forked child did not exit within 10 s";
}

// A host cancels the thread that makes a call: before the call, so that the
// cancel is pending at it, or while the call is blocked on a full stdout
// pipe. The call runs to its end, the host lives, and the thread finds its
// own cancel state after the call: enabled, it ends at its first
// cancellation point; disabled, it goes on.
TEST_F(HostileSurroundings, CancelledThreadEndsAfterItsCall) {
  struct CancelledCall {
    InitFunction init;
    exanic_t *card;
    bool cancelFirst;
    int hostState;
    int result = -2;
    int stateAfter = -1;
    bool pastCancellationPoint = false;
    std::atomic<long> thread{0};
  };
  const struct {
    const char *name;
    bool cancelFirst;
    int hostState;  // the thread's cancel state at the call
  } rows[] = {{"a cancel pending at the call", true, PTHREAD_CANCEL_ENABLE},
              {"a cancel pending at the call, cancellation disabled", true, PTHREAD_CANCEL_DISABLE},
              {"a cancel while the call is blocked writing stdout", false, PTHREAD_CANCEL_ENABLE}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
      int ends[2];
      if (pipe(ends) != 0) return;
      int ownStdout = dup(STDOUT_FILENO);
      if (!row.cancelFirst) {
        static const char kFill[4096] = {};
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        while (write(ends[1], kFill, sizeof kFill) > 0) {
        }
        fcntl(ends[1], F_SETFL, 0);
        dup2(ends[1], STDOUT_FILENO);
      }
      CancelledCall call = {init, card, row.cancelFirst, row.hostState};
      auto run = [](void *arg) -> void * {
        auto *c = static_cast<CancelledCall *>(arg);
        c->thread = syscall(SYS_gettid);
        pthread_setcancelstate(c->hostState, nullptr);
        if (c->cancelFirst) pthread_cancel(pthread_self());
        c->result = c->init(c->card);
        pthread_setcancelstate(c->hostState, &c->stateAfter);
        pthread_testcancel();
        c->pastCancellationPoint = true;
        return nullptr;
      };
      pthread_t handle;
      if (pthread_create(&handle, nullptr, run, &call) != 0) return;
      if (!row.cancelFirst) {
        while (call.thread == 0 || !BlockedWriting(call.thread, STDOUT_FILENO)) usleep(1000);
        pthread_cancel(handle);
        dup2(ownStdout, STDOUT_FILENO);
      }
      close(ends[1]);
      std::thread drain([&] {
        char bytes[4096];
        while (read(ends[0], bytes, sizeof bytes) > 0) {
        }
      });
      void *ended = nullptr;
      pthread_join(handle, &ended);
      drain.join();
      close(ends[0]);
      close(ownStdout);
      results = {call.result, call.stateAfter, call.pastCancellationPoint, ended == PTHREAD_CANCELED};
    });
    const bool enabled = row.hostState == PTHREAD_CANCEL_ENABLE;
    EXPECT_EQ(load.child.signal, 0) << "the host died";
    EXPECT_EQ(load.results, (std::vector<int>{0, row.hostState, !enabled, enabled})) << load.child.err;
    EXPECT_EQ(sim_card::Read(card, 900), 1u);
  }
}

// Two hosts started in the same second in one working directory share one
// log file name, and so one file until they move it. Neither move may copy
// the file into itself or copy the other host's lines again: each line of
// each host is in one log file, once, and a log file holds the lines of one
// host or of both.
TEST_F(HostileSurroundings, HostsSharingALogFileMoveItWithEachLineOnce) {
  // Small file systems of their own, where a runaway copy soon ends.
  const std::string sharedFs = "/tmp/shared-fs", otherFs = "/tmp/other-fs";
  const std::string work = sharedFs + "/work";
  struct Place {
    const char *name;
    std::string logDir;
  };
  const Place places[] = {{"log_path on the same file system", sharedFs + "/logs"},
                          {"log_path on another file system", otherFs}};
  std::array<exanic_t *, 2> cards = {sim_card::Open(), sim_card::Open()};
  ASSERT_TRUE(cards[0] != nullptr && cards[1] != nullptr);
  static const std::regex stamp("\\]\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\]");
  for (const Place &place : places) {
    SCOPED_TRACE(place.name);
    bool shared = false;
    for (int run = 0; run < 20 && !shared; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      MountTmpfs(sharedFs);
      MountTmpfs(otherFs);
      mkdir(work.c_str(), 0755);
      mkdir(place.logDir.c_str(), 0755);
      WriteFile(work + "/config.ini", "[config]\nlog_path=" + place.logDir + "\n");
      std::array<std::string, 2> lines = RunTwoHosts(work, cards);
      std::smatch first[2];
      ASSERT_TRUE(std::regex_search(lines[0], first[0], stamp) && std::regex_search(lines[1], first[1], stamp));
      shared = first[0].str() == first[1].str();

      EXPECT_TRUE(Quor_R12::LogFilesIn(work).empty()) << "a log file stayed in the working directory";
      EXPECT_TRUE(ListDir(place.logDir, ".").empty()) << "a copy under a hidden name stayed";
      const auto one = SortedLines(lines[0]), other = SortedLines(lines[1]), both = SortedLines(lines[0] + lines[1]);
      std::string all;
      for (const std::string &name : Quor_R12::LogFilesIn(place.logDir)) {
        std::string text = ReadFile(place.logDir + "/" + name);
        auto held = SortedLines(text);
        EXPECT_TRUE(held == one || held == other || held == both) << name << " holds:\n" << text;
        all += text;
      }
      EXPECT_EQ(SortedLines(all), both);
    }
    EXPECT_TRUE(shared) << "no run had both hosts start in the same second";
  }
  umount(sharedFs.c_str());
  umount(otherFs.c_str());
  for (exanic_t *c : cards) sim_card::Close(c);
}

// Someone swaps the log file's old name for a file of their own after the
// first line and before the move. The move takes the log from the file it
// holds open, not from the name, and leaves their file where it is.
TEST_F(HostileSurroundings, ANameSwappedBeforeTheMoveIsNeitherCopiedNorRemoved) {
  const std::string sameFs = "/tmp/swap-logs", otherFs = "/tmp/other-fs", aside = WorkDir() + "/aside";
  MountTmpfs(otherFs);
  mkdir(sameFs.c_str(), 0755);
  for (const std::string &dir : {sameFs, otherFs}) {
    SCOPED_TRACE("log_path " + dir);
    Fresh();
    WriteConfig("[config]\nlog_path=" + dir + "\n");
    LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
      BeforeFirstReadOf(WorkDir() + "/config.ini", [&] {
        for (const std::string &name : LogFiles()) {
          std::string path = WorkDir() + "/" + name;
          if (rename(path.c_str(), aside.c_str()) == 0) WriteFile(path, "not the log\n");
        }
      });
      results.push_back(init(card));
    });
    EXPECT_EQ(load.results, std::vector<int>{0});
    std::vector<std::string> left = LogFiles(), moved = Quor_R12::LogFilesIn(dir);
    ASSERT_EQ(left.size(), 1u) << "the swapped-in file was removed";
    EXPECT_EQ(ReadFile(WorkDir() + "/" + left[0]), "not the log\n");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(ReadFile(dir + "/" + moved[0]), load.child.out);
    unlink((dir + "/" + moved[0]).c_str());
    unlink(aside.c_str());
  }
  umount(otherFs.c_str());
}

// A host thread with a small stack makes the call, and the log moves across
// file systems, so it is copied: the copy's buffer (two 16 KiB chunks) does
// not live on the caller's stack. The stack is 16 KiB, the least the C
// library allows, of which a call uses a few; no 32 KiB buffer fits in it.
// Below it lies a 64 KiB guard: with the usual one-page guard, a frame that
// large would skip the guard and write over whatever lies below unnoticed,
// where in this one it faults.
TEST_F(HostileSurroundings, SmallThreadStackMovesTheLogAcrossFileSystems) {
  const std::string otherFs = "/tmp/other-fs";
  MountTmpfs(otherFs);
  struct stat work, logs;
  ASSERT_TRUE(stat(WorkDir().c_str(), &work) == 0 && stat(otherFs.c_str(), &logs) == 0);
  ASSERT_NE(work.st_dev, logs.st_dev) << "the log would be renamed, not copied";
  WriteConfig("[config]\nlog_path=" + otherFs + "\n");
  LoadResult load = Load([&](InitFunction init, std::vector<int> &results) {
    ThreadCall call = {init, card};
    if (!StartCall(&call, std::max<std::size_t>(16384, PTHREAD_STACK_MIN), 65536)) return;
    pthread_join(call.handle, nullptr);
    results.push_back(call.result);
  });
  EXPECT_EQ(load.child.signal, 0) << "the host died";
  EXPECT_EQ(load.results, std::vector<int>{0}) << load.child.err;
  EXPECT_TRUE(LogFiles().empty());
  EXPECT_EQ(LogTextIn(otherFs), load.child.out);
  umount(otherFs.c_str());
}

// Unloading the library closes its log file, so a host that loads it again
// and again keeps its descriptors.
TEST_F(HostileSurroundings, UnloadingClosesTheLogFile) {
  ChildResult r = RunInChild(
      [this] {
        if (chdir(WorkDir().c_str()) != 0) return 90;
        auto cycle = [this] {
          void *library = dlopen(DCE_KEY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
          if (library == nullptr) return -2;
          int result = reinterpret_cast<InitFunction>(dlsym(library, "dce_key_init"))(card);
          dlclose(library);
          return result;
        };
        if (cycle() != 0) return 91;
        std::size_t before = OpenDescriptors().size();
        for (int i = 0; i < 200; ++i) {
          if (cycle() != 0) return 92;
        }
        std::size_t after = OpenDescriptors().size();
        std::fprintf(stderr, "descriptors: %zu before, %zu after\n", before, after);
        return before == after ? 0 : 93;
      },
      120);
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
      EXPECT_TRUE(Quor_R12::ParseLogFileName(there[0])) << there[0];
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
    ChildResult r = RunInChild(
        [ci] {
          if (!testing_support::ForbidNamespaces()) return 126;
          if (ci) {
            setenv("CI", "true", 1);
          } else {
            unsetenv("CI");
          }
          execl(DCE_KEY_E2E_TESTS, DCE_KEY_E2E_TESTS, "--gtest_filter=EntryPoint.NullHandle*",
                static_cast<char *>(nullptr));
          return 127;
        },
        60);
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
