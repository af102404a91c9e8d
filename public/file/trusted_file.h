// The trust rule shared by the three places a load reads from or writes to
// that others may reach: config.ini (from the working directory), the key
// file (in /tmp) and the log_path directory. What is judged is who may
// change what the library reads, and where it then writes: the file, the
// directory that holds it, every symbolic link on the way and the
// directory that holds each link. Everyone but the effective user and root
// is "others".
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "public/file/status.h"

namespace Quor_R12 {

// The effective user, whose files are trusted as root's are. A call reads
// it once, at its start, and judges every path against that one snapshot:
// while an EffectiveUserSnapshot lives, EffectiveUser() is the user it
// read, else the effective user now. Only one may live at a time (a call
// holds it under the call mutex), and none outlives its call.
class EffectiveUserSnapshot {
 public:
  EffectiveUserSnapshot();
  ~EffectiveUserSnapshot();
  EffectiveUserSnapshot(const EffectiveUserSnapshot &) = delete;
  EffectiveUserSnapshot &operator=(const EffectiveUserSnapshot &) = delete;
};
uid_t EffectiveUser();

// Who, besides the effective user and root, may change what a name holds:
// by writing the file, or by replacing it in a directory that they may
// write without the sticky bit, through its group's write bit or an ACL
// entry. Where the host may write beyond its user's permissions (it holds
// a capability that bypasses them), whoever owns the file or such a
// directory, its own user too, is one of them: as that user they could
// reach through the host.
struct Writers {
  std::vector<gid_t> groups;
  std::vector<uid_t> users;
  std::string unknown;       // why they are not all known (an ACL that cannot be read); "" when they are
  bool ownersCount = false;  // the host holds such a capability (HoldsPermissionBypass)
  void Add(gid_t group);
  // Root never counts; the effective user only where ownersCount.
  void AddUser(uid_t user);
  // The owner of what was judged, where ownersCount.
  void AddOwner(uid_t owner);
  // Whoever may write the file or directory `fd` (described by `st`, named
  // `what` in a reason) through its group class, or why that is not known.
  void AddGroupClass(int fd, const struct stat &st, const std::string &what);
};

// How a file is judged, on the way to it and once it is open.
struct FileRule {
  // The write bits it may not have (S_IWGRP and/or S_IWOTH).
  mode_t forbiddenWrite = 0;
  // Owned by the effective user, not root, and by no other name: a file
  // that no one else could have planted, or linked to a name of theirs.
  // Else owned by the effective user or root.
  bool oursAlone = false;
  // A link at its own name is followed, judged as any link on the way;
  // else it is never followed and the file is refused.
  bool followLink = false;
  // Where given, a directory on the way that its group may write without
  // the sticky bit is not refused: its group joins them.
  Writers *writers = nullptr;
};

// The log file's rule. Its directory is judged on its own.
constexpr FileRule kLogFileRule{0, /*oursAlone=*/true};

// Whether the file described by `st` may be kept by `rule`: a regular
// file with the owner and the mode `rule` asks for.
Status JudgeFile(const struct stat &st, const FileRule &rule);

// JudgeFile of the file open as `fd`, by its fstat (left in `*st`), so
// that the file judged is the file read.
Status JudgeOpenedFile(int fd, const FileRule &rule, struct stat *st);

// Whether the entry described by `st` (by lstat: a link is refused) may be
// taken as the log file when it is found at its name.
Status JudgeLogFile(const struct stat &st);

// True when the process is not root and holds an effective capability that
// bypasses file permissions (CAP_DAC_OVERRIDE, CAP_FOWNER), and so may write
// where its effective user may not; also when that cannot be told.
bool HoldsPermissionBypass();

// A path opened one component at a time, each symbolic link judged before
// it is followed, as the library resolves every name it trusts.
struct TrustedPath {
  int dir = -1;       // O_PATH descriptor of the directory reached, or of the one holding `name`
  std::string name;   // when the walk ends at a file: its name in `dir`
  std::string where;  // the directory reached, as a name for messages
  Status status;      // why it is refused; when ok, `dir` is open
  int error = 0;      // when refused because a component cannot be opened, its errno
  ~TrustedPath();
  TrustedPath() = default;
  TrustedPath(TrustedPath &&other) noexcept;
  TrustedPath &operator=(TrustedPath &&) = delete;
  TrustedPath(const TrustedPath &) = delete;
  // Hands the descriptor over to the caller, who then closes it.
  int Release();
};

// Opens the directory `path`. Refused when a link on the way is owned by
// others, when a directory holding such a link is not trusted, or when the
// directory reached is not trusted: owned by others, or writable by group
// or others without the sticky bit (where anyone who may write it may
// rename what it holds). Where `writers` is given, a directory writable by
// its group without the sticky bit is not refused: its group joins them.
TrustedPath OpenTrustedDirectory(const std::string &path, Writers *writers = nullptr);

// A file opened by OpenTrustedFile: read-only, without blocking, closed
// on exec.
struct TrustedFile {
  int fd = -1;          // open when `status` is ok, closed with this
  struct stat st = {};  // of `fd`, when it is open
  Status status;        // why it is refused, or cannot be opened
  // When it cannot be opened, the errno (ENOENT or ENOTDIR: it is missing;
  // ELOOP: a link at its name that the rule does not follow); 0 when it
  // is refused for what it is.
  int error = 0;
  ~TrustedFile();
  TrustedFile() = default;
  TrustedFile(TrustedFile &&other) noexcept;
  TrustedFile &operator=(TrustedFile &&) = delete;
  TrustedFile(const TrustedFile &) = delete;
};

// Opens the file `path` when `rule` trusts it and the way to it. The
// directory that holds it is reached and judged as OpenTrustedDirectory
// reaches and judges one, following a link at the last component only
// where the rule says so; the file is then opened in that directory
// without following a link (O_NOFOLLOW), and the descriptor opened is
// what JudgeFile judges. A failure to open says "cannot open it: ..." (a
// link not followed: "it is a symbolic link"); a refusal names the file
// ("it ..."), link or directory and why.
TrustedFile OpenTrustedFile(const std::string &path, const FileRule &rule);

// Opens the directory `path` by the walk of OpenTrustedDirectory, each
// link and each directory holding one judged, but not the directory
// reached: for a writer that trusts nothing it finds there (a report in a
// directory that others may write).
TrustedPath OpenReachedDirectory(const std::string &path);

// Opens the directory `path` as OpenTrustedDirectory does, for a setting
// (log_path) of a config.ini that `writers` may change: refused too where
// they could not already write it (it is not world-writable, and neither
// its group bits, its ACL nor, for a user, its ownership lets each of them
// write and search it), or where they are not all known, since the
// setting would grant them more.
TrustedPath OpenDirectoryNamedBy(const std::string &path, const Writers &writers);

}  // namespace Quor_R12
