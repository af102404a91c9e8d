#include "public/file/group_class.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/acl.h>
#include <unistd.h>

#include <acl/libacl.h>

#include "public/file/file.h"

namespace Quor_R12 {

namespace {

// Whether the permission set of `entry` holds write (and search).
bool Grants(acl_entry_t entry, bool andSearch) {
  acl_permset_t permissions;
  if (acl_get_permset(entry, &permissions) != 0) return false;
  return acl_get_perm(permissions, ACL_WRITE) == 1 && (!andSearch || acl_get_perm(permissions, ACL_EXECUTE) == 1);
}

// The id an ACL_USER or ACL_GROUP entry names.
bool Qualifier(acl_entry_t entry, id_t *id) {
  void *named = acl_get_qualifier(entry);
  if (named == nullptr) return false;
  *id = *static_cast<id_t *>(named);
  acl_free(named);
  return true;
}

template <typename Id>
void AddOnce(std::vector<Id> &ids, Id id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// Reads the entries of `acl` into `writers`; false when one cannot be read.
bool ReadEntries(acl_t acl, const struct stat &st, bool andSearch, GroupClass *writers) {
  // The mask caps every entry of the group class; without one (a minimal
  // ACL) nothing is capped.
  bool maskGrants = true;
  acl_entry_t entry;
  for (int at = ACL_FIRST_ENTRY; acl_get_entry(acl, at, &entry) == 1; at = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return false;
    if (tag == ACL_MASK) maskGrants = Grants(entry, andSearch);
  }
  if (!maskGrants) return true;
  for (int at = ACL_FIRST_ENTRY; acl_get_entry(acl, at, &entry) == 1; at = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    id_t id = 0;
    if (acl_get_tag_type(entry, &tag) != 0) return false;
    if (tag != ACL_USER && tag != ACL_GROUP && tag != ACL_GROUP_OBJ) continue;
    if (tag != ACL_GROUP_OBJ && !Qualifier(entry, &id)) return false;
    if (!Grants(entry, andSearch)) continue;
    if (tag == ACL_GROUP_OBJ) {
      AddOnce(writers->groups, st.st_gid);
    } else if (tag == ACL_GROUP) {
      AddOnce(writers->groups, static_cast<gid_t>(id));
    } else if (id != 0) {
      AddOnce(writers->users, static_cast<uid_t>(id));
    }
  }
  return true;
}

}  // namespace

std::string GroupClass::Text() const {
  std::vector<std::string> names;
  for (uid_t user : users) names.push_back("user " + std::to_string(user));
  for (gid_t group : groups) names.push_back("group " + std::to_string(group));
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return acl && !text.empty() ? text + " (by its ACL)" : text;
}

Status GroupClassWriters(int fd, const struct stat &st, bool andSearch, const std::string &what, GroupClass *writers) {
  *writers = GroupClass();
  const mode_t needed = S_IWGRP | (andSearch ? S_IXGRP : 0);
  if ((st.st_mode & needed) != needed) return Status::Ok();
  // A directory's descriptor may be O_PATH, which has no attributes to read.
  int readable = S_ISDIR(st.st_mode) ? openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC) : fd;
  if (readable < 0) return Status::Error(ErrnoText("cannot read the ACL of " + what, errno));
  acl_t acl = acl_get_fd(readable);
  int error = errno;
  bool extended = acl != nullptr && acl_equiv_mode(acl, nullptr) == 1;
  if (readable != fd) close(readable);
  if (acl == nullptr && error == ENOTSUP) {
    writers->groups.push_back(st.st_gid);  // no ACLs here: the mode bits tell all
    return Status::Ok();
  }
  if (acl == nullptr) return Status::Error(ErrnoText("cannot read the ACL of " + what, error));
  writers->acl = extended;
  bool read = ReadEntries(acl, st, andSearch, writers);
  acl_free(acl);
  if (!read) return Status::Error("cannot read the ACL of " + what + ": an entry is unreadable");
  return Status::Ok();
}

}  // namespace Quor_R12
