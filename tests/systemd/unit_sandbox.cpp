// Runs a service unit's ExecStart under the restrictions the unit sets, as
// systemd applies them, where no systemd can run as PID 1: the system-call
// filter (its groups as `systemd-analyze syscall-filter` lists them, through
// libseccomp), RestrictSUIDSGID, RestrictAddressFamilies, RestrictNamespaces,
// MemoryDenyWriteExecute, the capability bounding set, NoNewPrivileges, the
// read-only file system of ProtectSystem=strict with its ReadWritePaths,
// ProtectHome, ProtectKernelTunables and PrivateNetwork, then
// WorkingDirectory, UMask, Environment and LimitCORE. A setting it does not
// know fails the run, so that a new one is never ignored unseen.
//
// usage: unit_sandbox UNIT INSTANCE [FROM=TO]...
// Each FROM in the unit's values is replaced by TO first (a path of the
// machine by the test's own); %I and %i are INSTANCE. Exits 120 with the
// reason on standard error when it cannot apply a restriction; otherwise
// the exit status is ExecStart's.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <linux/capability.h>
#include <linux/mount.h>
#include <map>
#include <sched.h>
#include <seccomp.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// [[noreturn]] matters to the callers: they use an iterator or pointer right after testing it,
// with no else branch, because Fail has ended the process when the test fails.
[[noreturn]] void Fail(const std::string &why) {
  std::fprintf(stderr, "unit_sandbox: %s\n", why.c_str());
  std::exit(120);
}

// For calls that report through errno, which is read here. The libseccomp steps go to Fail
// directly instead, with a fixed reason.
void Check(bool ok, const std::string &what) {
  if (!ok) Fail(what + ": " + std::strerror(errno));
}

// Settings that restrict nothing the check does, or what it does not use,
// and why they are not applied here.
const std::map<std::string, std::string> kNotApplied = {
    {"Type", "the run is awaited either way"},
    {"TimeoutStartSec", "the check's own --timeout ends it first"},
    {"SuccessExitStatus", "the test reads the exit status itself"},
    {"PrivateDevices", "the check opens no device"},
    {"PrivateMounts", "this sandbox's mounts are its own"},
    {"IPAddressDeny", "the network namespace has no address"},
    {"ProtectKernelModules", "@module is outside the filter"},
    {"ProtectKernelLogs", "syslog is outside the filter"},
    {"ProtectControlGroups", "the file system is read-only"},
    {"ProtectClock", "@clock is outside the filter"},
    {"ProtectHostname", "sethostname is outside the filter"},
    {"ProtectProc", "the check reads only its own /proc entries"},
    {"ProcSubset", "the check reads only its own /proc entries"},
    {"RestrictRealtime", "the check asks for no real-time scheduling"},
    {"LockPersonality", "the check never calls personality"},
    {"RemoveIPC", "it acts when the unit's user stops"},
    {"KeyringMode", "the check uses no keyring"},
    {"DevicePolicy", "the check opens no device"},
    {"Documentation", ""},
    {"Description", ""},
};

// ReadUnit creates a key only while pushing a value, so a key that is found has at least one value
// and front() and back() need no check. Most single-valued settings take back(), the last
// assignment; SystemCallFilter, ReadWritePaths and Environment go through the whole list.
struct Unit {
  std::map<std::string, std::vector<std::string>> service;  // each assignment, in order
};

// Pairs apply in the order given, so a later pair also sees the text an earlier one put in.
std::string Replaced(std::string text, const std::vector<std::pair<std::string, std::string>> &replace) {
  for (const auto &[from, to] : replace) {
    // The search goes on behind the inserted text, so a TO that contains its FROM is not replaced
    // again: with /var=/tmp/x/var, "/var/log" becomes "/tmp/x/var/log" and the next search starts
    // at 10.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

Unit ReadUnit(const std::string &path, const std::vector<std::pair<std::string, std::string>> &replace) {
  std::ifstream in(path);
  if (!in) Fail("cannot read " + path);
  Unit unit;
  std::string section;
  for (std::string line; std::getline(in, line);) {
    // The empty test comes first because line[0] and line.back() below need at least one
    // character.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Read as it stands, a continued line would lose the rest of its value and its second half
    // would look like a separate setting, so the run stops.
    if (line.back() == '\\') Fail("a continued line is not supported: " + line);
    if (line[0] == '[') {
      section = line;
      continue;
    }
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) Fail("not a setting: " + line);
    // Lines of the other sections must still have the form of a setting, but their values are
    // dropped. Replacement touches the value alone, never the key.
    if (section == "[Service]") {
      unit.service[line.substr(0, equals)].push_back(Replaced(line.substr(equals + 1), replace));
    }
  }
  return unit;
}

// The words of a command line as systemd splits them: quotes group, and a
// specifier (%I, %i, %%) is expanded.
std::vector<std::string> Words(const std::string &text, const std::string &instance) {
  std::vector<std::string> words;
  std::string word;
  // Tells a word that is empty from no word at all: '' sets it without adding a character, so an
  // empty argument is still pushed, while a run of blanks pushes nothing.
  bool inWord = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Tested before the quotes, so specifiers expand inside them as well. The instance is appended
    // whole: blanks or quotes in it neither split the word nor open a group.
    if (c == '%') {
      // A % at the end of the text gives '\0' here and fails like an unknown specifier.
      char s = i + 1 < text.size() ? text[++i] : '\0';
      if (s == '%') {
        word += '%';
      } else if (s == 'I' || s == 'i') {
        word += instance;
      } else {
        Fail(std::string("specifier %") + s + " is not supported");
      }
      inWord = true;
    } else if (quote != 0) {
      // Only the quote that opened the group closes it, so "it's" keeps its apostrophe. Closing
      // does not end the word: a"b c"d gives the one word ab cd.
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote != 0) Fail("unbalanced quotes: " + text);
  if (inWord) words.push_back(word);
  return words;
}

// The last assignment decides, and only the exact text "yes" counts; a setting that is absent is a
// no.
bool Yes(const Unit &unit, const std::string &key) {
  auto found = unit.service.find(key);
  return found != unit.service.end() && found->second.back() == "yes";
}

// The system calls of `name` (a call or a @group), groups expanded.
void AddCalls(const std::string &name, std::set<std::string> *calls) {
  // Callers take names from a stream with >>, which yields no empty word, so the first character
  // is there to test.
  if (name[0] != '@') {
    calls->insert(name);
    return;
  }
  // Standard error is joined to the listing so that the tool's complaint about an unknown group
  // arrives as the first line and ends up in the message of Fail.
  FILE *listing = popen(("systemd-analyze syscall-filter --no-pager " + name + " 2>&1").c_str(), "r");
  if (listing == nullptr) Fail("cannot run systemd-analyze syscall-filter");
  std::vector<std::string> members;
  char line[512];
  bool header = true;
  while (std::fgets(line, sizeof line, listing) != nullptr) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::size_t start = text.find_first_not_of(' ');
    if (header) {
      header = false;
      // The listing opens with the group's own name; anything else there is an error text and not
      // a list of calls.
      if (text != name) Fail("systemd-analyze does not know " + name + ": " + text);
      continue;
    }
    if (start == std::string::npos || text[start] == '#') continue;
    // Members are indented, and a member may itself be a group, so it is only collected here and
    // expanded below.
    members.push_back(text.substr(start));
  }
  if (pclose(listing) != 0) Fail("systemd-analyze syscall-filter " + name + " failed");
  // The recursion starts once the pipe is closed, so nested groups do not keep a chain of listing
  // processes open. The set absorbs calls that several groups share.
  for (const std::string &member : members) AddCalls(member, calls);
}

int ErrorNumber(const Unit &unit) {
  auto found = unit.service.find("SystemCallErrorNumber");
  // No error number is set: LoadSystemCallFilter takes a negative result as the order to kill the
  // process on a refused call.
  if (found == unit.service.end()) return -1;
  static const std::map<std::string, int> kErrors = {{"EPERM", EPERM}, {"EACCES", EACCES}, {"ENOSYS", ENOSYS}};
  auto error = kErrors.find(found->second.back());
  if (error == kErrors.end()) Fail("SystemCallErrorNumber=" + found->second.back() + " is not supported");
  return error->second;
}

// SystemCallFilter=, assignment by assignment: the first decides between an
// allow list (with @default) and a deny list; "~" then removes from an allow
// list, and adds to a deny list.
void LoadSystemCallFilter(const Unit &unit) {
  auto found = unit.service.find("SystemCallFilter");
  if (found == unit.service.end()) return;
  int error = ErrorNumber(unit);
  // The first assignment fixes the kind of list for the whole loop below, whatever the later ones
  // begin with.
  const bool allowList = found->second.front()[0] != '~';
  std::set<std::string> listed;
  if (allowList) AddCalls("@default", &listed);
  for (std::string value : found->second) {
    bool invert = value[0] == '~';
    if (invert) value.erase(0, 1);
    std::set<std::string> calls;
    std::istringstream words(value);
    for (std::string word; words >> word;) AddCalls(word, &calls);
    for (const std::string &call : calls) {
      // Equal flags mean the assignment works against the list. With "@system-service" and then
      // "~@privileged", allowList is true; the first value has invert false and inserts, the
      // second has invert true and erases. With "~@mount" first, allowList is false and its calls
      // are inserted as refused ones.
      if (invert == allowList) {
        listed.erase(call);
      } else {
        listed.insert(call);
      }
    }
  }
  uint32_t refused = error < 0 ? SCMP_ACT_KILL_PROCESS : SCMP_ACT_ERRNO(error);
  // The default action covers the calls that are not listed, and the rules below carry the
  // opposite one: refuse by default and allow the listed calls, or allow by default and refuse
  // them.
  scmp_filter_ctx filter = seccomp_init(allowList ? refused : SCMP_ACT_ALLOW);
  if (filter == nullptr) Fail("seccomp_init failed");
  for (const std::string &call : listed) {
    int number = seccomp_syscall_resolve_name(call.c_str());
    if (number == __NR_SCMP_ERROR) continue;  // not a call of this architecture or libseccomp
    if (seccomp_rule_add(filter, allowList ? SCMP_ACT_ALLOW : refused, number, 0) != 0) Fail("cannot add " + call);
  }
  // From here on the filter binds this process too, and it stays in force across execv. Releasing
  // the context frees only the library's copy, not the loaded filter.
  if (seccomp_load(filter) != 0) Fail("cannot load the system-call filter");
  seccomp_release(filter);
}

// A filter of its own that refuses `call` with `error` where each argument
// compared, masked, equals its value; the kernel takes the strictest
// filter's answer.
struct ArgRule {
  const char *call;
  int error;
  // The comparisons of one rule must all hold for it to match; an empty list matches every use of
  // the call.
  std::vector<scmp_arg_cmp> compare;
};

// Matches when (argument & mask) == value, so bits outside the mask do not matter.
scmp_arg_cmp Masked(unsigned arg, uint64_t mask, uint64_t value) { return {arg, SCMP_CMP_MASKED_EQ, mask, value}; }

// Rules for the same call are alternatives: one match is enough to refuse it. Calls that match no
// rule are allowed by this filter and left to the others to judge.
void LoadArgRules(const std::vector<ArgRule> &rules, const char *what) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) Fail("seccomp_init failed");
  for (const ArgRule &rule : rules) {
    int number = seccomp_syscall_resolve_name(rule.call);
    // A name that does not resolve here is passed over, so the rule tables can name calls that
    // only some architectures have.
    if (number == __NR_SCMP_ERROR) continue;
    if (seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(rule.error), number, static_cast<unsigned>(rule.compare.size()),
                               rule.compare.data()) != 0) {
      Fail(std::string("cannot add ") + rule.call + " to " + what);
    }
  }
  if (seccomp_load(filter) != 0) Fail(std::string("cannot load ") + what);
  seccomp_release(filter);
}

void LoadRestrictions(const Unit &unit) {
  if (Yes(unit, "RestrictSUIDSGID")) {
    std::vector<ArgRule> rules;
    // Each bit needs a rule of its own. One mask over both with both as the value would match only
    // when both are set: mode 04755 masked with 06000 gives 04000, which is not 06000, and would
    // pass. The open calls also test O_CREAT, because without it their mode argument is not
    // meaningful.
    for (uint64_t bit : {uint64_t{S_ISUID}, uint64_t{S_ISGID}}) {
      rules.insert(rules.end(), {{"chmod", EPERM, {Masked(1, bit, bit)}},
                                 {"fchmod", EPERM, {Masked(1, bit, bit)}},
                                 {"fchmodat", EPERM, {Masked(2, bit, bit)}},
                                 {"mkdir", EPERM, {Masked(1, bit, bit)}},
                                 {"mkdirat", EPERM, {Masked(2, bit, bit)}},
                                 {"mknod", EPERM, {Masked(1, bit, bit)}},
                                 {"mknodat", EPERM, {Masked(2, bit, bit)}},
                                 {"creat", EPERM, {Masked(1, bit, bit)}},
                                 {"open", EPERM, {Masked(1, O_CREAT, O_CREAT), Masked(2, bit, bit)}},
                                 {"openat", EPERM, {Masked(2, O_CREAT, O_CREAT), Masked(3, bit, bit)}}});
    }
    LoadArgRules(rules, "RestrictSUIDSGID");
  }
  if (Yes(unit, "RestrictNamespaces")) {
    // clone3's flags are in memory, out of a filter's reach: ENOSYS makes
    // the C library fall back to clone, as under systemd.
    std::vector<ArgRule> rules = {{"setns", EPERM, {}}, {"clone3", ENOSYS, {}}};
    // One rule for each flag, so that a call is refused when it holds any one of them, alone or
    // combined with others. An ordinary fork or thread start sets none and passes.
    for (uint64_t flag : std::initializer_list<uint64_t>{CLONE_NEWNS, CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                                         CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET, CLONE_NEWTIME}) {
      rules.push_back({"unshare", EPERM, {Masked(0, flag, flag)}});
      rules.push_back({"clone", EPERM, {Masked(0, flag, flag)}});
    }
    LoadArgRules(rules, "RestrictNamespaces");
  }
  if (Yes(unit, "MemoryDenyWriteExecute")) {
    const uint64_t both = PROT_WRITE | PROT_EXEC;
    // A mapping is refused only when it is writable and executable at once, so a loader can still
    // map code as read and execute. For mprotect the PROT_EXEC bit alone is enough, since the
    // pages may have been written before the change.
    LoadArgRules({{"mmap", EPERM, {Masked(2, both, both)}},
                  {"mprotect", EPERM, {Masked(2, PROT_EXEC, PROT_EXEC)}},
                  {"pkey_mprotect", EPERM, {Masked(2, PROT_EXEC, PROT_EXEC)}},
                  {"shmat", EPERM, {Masked(2, SHM_EXEC, SHM_EXEC)}}},
                 "MemoryDenyWriteExecute");
  }
  auto families = unit.service.find("RestrictAddressFamilies");
  if (families != unit.service.end()) {
    static const std::map<std::string, int> kFamilies = {
        {"AF_UNIX", AF_UNIX}, {"AF_INET", AF_INET}, {"AF_INET6", AF_INET6}, {"AF_NETLINK", AF_NETLINK}};
    std::set<int> allowed;
    // Only the last assignment is read, and a name outside the table stops the run instead of
    // being left out of the list.
    std::istringstream words(families->second.back());
    for (std::string word; words >> word;) {
      auto family = kFamilies.find(word);
      if (family == kFamilies.end()) Fail("address family " + word + " is not supported");
      allowed.insert(family->second);
    }
    std::vector<ArgRule> rules;
    // The filter allows by default, so the permitted families are expressed by refusing the rest.
    // With AF_UNIX (1) and AF_INET (2) allowed, 0 and then 3 up to AF_MAX - 1 get a rule each. The
    // mask of all ones makes the comparison a plain equality.
    for (int family = 0; family < AF_MAX; ++family) {
      if (allowed.count(family) == 0)
        rules.push_back({"socket", EAFNOSUPPORT, {Masked(0, ~uint64_t{0}, uint64_t(family))}});
    }
    LoadArgRules(rules, "RestrictAddressFamilies");
  }
}

void DropBoundingSet(const Unit &unit) {
  auto found = unit.service.find("CapabilityBoundingSet");
  if (found == unit.service.end()) return;
#define DCE_CAP(name) \
  { #name, name }
  static const std::map<std::string, int> kCaps = {DCE_CAP(CAP_CHOWN),           DCE_CAP(CAP_DAC_OVERRIDE),
                                                   DCE_CAP(CAP_DAC_READ_SEARCH), DCE_CAP(CAP_FOWNER),
                                                   DCE_CAP(CAP_FSETID),          DCE_CAP(CAP_KILL),
                                                   DCE_CAP(CAP_SETGID),          DCE_CAP(CAP_SETUID),
                                                   DCE_CAP(CAP_SETPCAP),         DCE_CAP(CAP_NET_BIND_SERVICE),
                                                   DCE_CAP(CAP_NET_ADMIN),       DCE_CAP(CAP_NET_RAW),
                                                   DCE_CAP(CAP_IPC_LOCK),        DCE_CAP(CAP_IPC_OWNER),
                                                   DCE_CAP(CAP_SYS_CHROOT),      DCE_CAP(CAP_SYS_PTRACE),
                                                   DCE_CAP(CAP_SYS_ADMIN),       DCE_CAP(CAP_SYS_RESOURCE),
                                                   DCE_CAP(CAP_SYS_NICE),        DCE_CAP(CAP_MKNOD),
                                                   DCE_CAP(CAP_AUDIT_WRITE),     DCE_CAP(CAP_SETFCAP)};
#undef DCE_CAP
  // An empty value leaves this set empty, and the loop below then drops every capability the
  // kernel has.
  std::set<int> kept;
  std::istringstream words(found->second.back());
  for (std::string word; words >> word;) {
    auto cap = kCaps.find(word);
    if (cap == kCaps.end()) Fail("capability " + word + " is not supported");
    kept.insert(cap->second);
  }
  // The kernel ends the loop: reading a number beyond its last capability fails. Capabilities
  // missing from kCaps are therefore dropped too, though the unit cannot ask to keep them.
  for (int cap = 0; prctl(PR_CAPBSET_READ, cap) >= 0; ++cap) {
    if (kept.count(cap) == 0) Check(prctl(PR_CAPBSET_DROP, cap) == 0, "cannot drop capability " + std::to_string(cap));
  }
}

int MountSetattr(const char *path, uint64_t set, uint64_t clear) {
  mount_attr attr = {};
  attr.attr_set = set;
  attr.attr_clr = clear;
  // AT_RECURSIVE extends the change to the mounts below the path. A failure returns -1 with errno
  // set, as Check expects.
  return static_cast<int>(syscall(SYS_mount_setattr, AT_FDCWD, path, AT_RECURSIVE, &attr, sizeof attr));
}

bool IsDirectory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The order matters, because later steps make exceptions to earlier ones: first everything becomes
// read-only, then single trees are opened, closed again or covered. It needs the right to mount,
// so it must run before any filter is loaded.
void SetUpMounts(const Unit &unit) {
  Check(unshare(CLONE_NEWNS) == 0, "cannot make a mount namespace");
  // Without this, the mounts made below could spread through shared propagation to the namespace
  // the process came from.
  Check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "cannot make / private");
  auto system = unit.service.find("ProtectSystem");
  if (system != unit.service.end()) {
    if (system->second.back() != "strict") Fail("ProtectSystem=" + system->second.back() + " is not supported");
    // All but the API file systems, which other settings protect.
    Check(MountSetattr("/", MOUNT_ATTR_RDONLY, 0) == 0, "cannot make / read-only");
    for (const char *api : {"/dev", "/proc", "/sys"}) {
      if (IsDirectory(api)) Check(MountSetattr(api, 0, MOUNT_ATTR_RDONLY) == 0, std::string("cannot open ") + api);
    }
  }
  if (Yes(unit, "ProtectKernelTunables")) {
    for (const char *tunables : {"/proc/sys", "/sys"}) {
      if (!IsDirectory(tunables)) continue;
      // Read-only is an attribute of a mount and not of a directory. Binding the tree onto itself
      // gives it a mount of its own, so /proc/sys can be closed while the rest of /proc keeps its
      // state.
      Check(mount(tunables, tunables, nullptr, MS_BIND | MS_REC, nullptr) == 0, std::string("cannot bind ") + tunables);
      Check(MountSetattr(tunables, MOUNT_ATTR_RDONLY, 0) == 0, std::string("cannot make ") + tunables + " read-only");
    }
  }
  auto writable = unit.service.find("ReadWritePaths");
  if (writable != unit.service.end()) {
    for (const std::string &value : writable->second) {
      std::istringstream words(value);
      for (std::string path; words >> path;) {
        bool optional = path[0] == '-';
        // A leading "-" marks a path that may be missing; without it, a missing path makes the
        // bind below fail and ends the run.
        if (optional) path.erase(0, 1);
        if (optional && !IsDirectory(path)) continue;
        // The same self-bind as for the tunables, in the other direction: the new mount starts
        // with the read-only attribute of the tree it was taken from, and the next line clears it
        // for this path alone.
        Check(mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0, "cannot bind " + path);
        Check(MountSetattr(path.c_str(), 0, MOUNT_ATTR_RDONLY) == 0, "cannot make " + path + " writable");
      }
    }
  }
  if (Yes(unit, "ProtectHome")) {
    for (const char *home : {"/home", "/root", "/run/user"}) {
      if (!IsDirectory(home)) continue;
      // An empty file system laid on top hides the real entries without changing them, and its
      // mode grants no access bits.
      Check(mount("inaccessible", home, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=000") == 0,
            std::string("cannot hide ") + home);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) Fail("usage: unit_sandbox UNIT INSTANCE [FROM=TO]...");
  std::vector<std::pair<std::string, std::string>> replace;
  for (int i = 3; i < argc; ++i) {
    // The first "=" divides the pair, so FROM cannot contain one but TO can: /srv=/tmp/a=b maps
    // /srv to /tmp/a=b.
    const char *equals = std::strchr(argv[i], '=');
    if (equals == nullptr) Fail(std::string("not FROM=TO: ") + argv[i]);
    replace.emplace_back(std::string(argv[i], static_cast<std::size_t>(equals - argv[i])), equals + 1);
  }
  const Unit unit = ReadUnit(argv[1], replace);
  static const std::set<std::string> kApplied = {"ExecStart",
                                                 "WorkingDirectory",
                                                 "UMask",
                                                 "Environment",
                                                 "LimitCORE",
                                                 "PrivateTmp",
                                                 "ProtectSystem",
                                                 "ReadWritePaths",
                                                 "ProtectHome",
                                                 "PrivateNetwork",
                                                 "NoNewPrivileges",
                                                 "CapabilityBoundingSet",
                                                 "SystemCallFilter",
                                                 "SystemCallArchitectures",
                                                 "SystemCallErrorNumber",
                                                 "RestrictSUIDSGID",
                                                 "RestrictNamespaces",
                                                 "MemoryDenyWriteExecute",
                                                 "RestrictAddressFamilies",
                                                 "ProtectKernelTunables"};
  // Runs before the first restriction is applied, so a setting such as User=, which is in neither
  // table, ends the run while nothing has been changed yet.
  for (const auto &[key, values] : unit.service) {
    if (kApplied.count(key) == 0 && kNotApplied.count(key) == 0) Fail("setting " + key + " is not known here");
  }
  // These three are acted on only through Yes, which would take any other spelling for a no; here
  // such a value fails instead.
  for (const char *key : {"PrivateTmp", "PrivateNetwork", "NoNewPrivileges"}) {
    auto found = unit.service.find(key);
    if (found != unit.service.end() && found->second.back() != "no" && found->second.back() != "yes") {
      Fail(std::string(key) + "=" + found->second.back() + " is not supported");
    }
  }
  if (Yes(unit, "PrivateTmp")) Fail("PrivateTmp=yes is not supported");
  auto arches = unit.service.find("SystemCallArchitectures");
  // libseccomp's filter takes the native architecture alone.
  if (arches != unit.service.end() && arches->second.back() != "native")
    Fail("only native architectures are supported");

  auto exec = unit.service.find("ExecStart");
  if (exec == unit.service.end() || exec->second.size() != 1) Fail("the unit needs one ExecStart");
  // Split before the sandbox is set up, so bad quotes or specifiers are reported first. An empty
  // first word has '\0' at index 0 and is refused with the relative paths.
  std::vector<std::string> words = Words(exec->second.front(), argv[2]);
  if (words.empty() || words[0][0] != '/') Fail("ExecStart must start with an absolute path");

  SetUpMounts(unit);
  if (Yes(unit, "PrivateNetwork")) Check(unshare(CLONE_NEWNET) == 0, "cannot make a network namespace");
  auto dir = unit.service.find("WorkingDirectory");
  // Must follow SetUpMounts: a directory entered earlier would still be on the mount underneath,
  // and a writable path bound over it would look read-only from there.
  if (dir != unit.service.end()) Check(chdir(dir->second.back().c_str()) == 0, "cannot enter " + dir->second.back());
  auto mask = unit.service.find("UMask");
  // Read as octal, so "0027" is 23 in decimal and takes write from the group and everything from
  // others.
  if (mask != unit.service.end()) umask(static_cast<mode_t>(std::stoul(mask->second.back(), nullptr, 8)));
  auto environment = unit.service.find("Environment");
  if (environment != unit.service.end()) {
    for (const std::string &value : environment->second) {
      // Quotes group here as in a command line: "A=b c" D=e gives two assignments, the first with
      // a blank in its value. Variables the unit does not name keep the value this process was
      // started with, and a repeated name takes the last one.
      for (const std::string &assignment : Words(value, argv[2])) {
        std::size_t equals = assignment.find('=');
        if (equals == std::string::npos) Fail("not NAME=VALUE: " + assignment);
        setenv(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str(), 1);
      }
    }
  }
  auto core = unit.service.find("LimitCORE");
  if (core != unit.service.end()) {
    rlim_t limit = static_cast<rlim_t>(std::stoull(core->second.back()));
    // The hard limit is set with the soft one, so the program cannot simply raise its soft limit
    // again.
    rlimit value = {limit, limit};
    Check(setrlimit(RLIMIT_CORE, &value) == 0, "cannot set LimitCORE");
  }
  // Needs CAP_SETPCAP, so it comes while the process still has its privileges. The set limits what
  // execv can grant; the capabilities already held stay usable for the steps up to there.
  DropBoundingSet(unit);
  if (Yes(unit, "NoNewPrivileges")) Check(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0, "cannot set NoNewPrivileges");
  // Filters come after the steps they would refuse: RestrictNamespaces, for one, would answer the
  // unshare calls above with EPERM. The unit's own list is last because an allow list may leave
  // out the calls that load another filter. Only execv remains, and it has to pass all of them.
  LoadRestrictions(unit);
  LoadSystemCallFilter(unit);
  std::vector<char *> args;
  // The pointers lead into the strings of words, which must not change or go away before execv.
  for (std::string &word : words) args.push_back(word.data());
  args.push_back(nullptr);
  execv(args[0], args.data());
  // Reached only when execv fails, since on success it does not return.
  Fail(std::string("cannot run ") + args[0] + ": " + std::strerror(errno));
}
