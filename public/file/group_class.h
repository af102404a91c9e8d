// Who may write a file or directory through its group class: its owning
// group by the mode bits or, where it has an extended POSIX ACL, each named
// user and group and the owning group whose entry grants it after the
// ACL's mask. The mode's group bits are the mask then, so they no longer
// say who: an entry "user:someone:rw-" shows only as a group write bit.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "public/file/status.h"

namespace Quor_R12 {

struct GroupClass {
  std::vector<uid_t> users;  // named users of the ACL, root left out
  std::vector<gid_t> groups;
  bool acl = false;  // from an extended ACL, not the mode bits alone
  // "group 7", "user 4242 and group 7 (by its ACL)"; "" when empty.
  std::string Text() const;
};

// The group class of `fd` (a file open for reading, or any descriptor of a
// directory, O_PATH too), described by `st`, that may write it, and search
// it too where `andSearch`. Only where the mode's group bits give that is
// the ACL read (a file system without ACLs has the mode bits alone); fails
// when it cannot be read, with "cannot read the ACL of " + `what` + why.
Status GroupClassWriters(int fd, const struct stat &st, bool andSearch, const std::string &what, GroupClass *writers);

}  // namespace Quor_R12
