// Rows of a table that need a file owned by another user (kAnotherUser), or
// to run as that user. Only a process that may chown and setuid can. Where this
// one cannot (no root, or a user namespace that maps only the caller), each
// such row is passed over while the other rows run, and End() then skips the
// test, naming the rows passed over and why; in CI (CI set) it fails instead.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// The users, besides root and the caller, that tests give files to or run
// as. Each has this one name here; a test that gives one a role names the
// role with a local alias.
constexpr uid_t kAnotherUser = 4242;
constexpr uid_t kThirdUser = 4244;  // neither root, the caller nor kAnotherUser

// Whom a refusal names as the owners it trusts, besides the owner it
// found, when the effective user is `user`: "root" for root, else
// "uid N or root".
std::string TrustedOwners(uid_t user);

class AnotherUsersFiles {
 public:
  // Tries to give a scratch file in `dir` to the other user, and to become it.
  explicit AnotherUsersFiles(const std::string &dir);
  bool Possible() const { return m_why.empty(); }
  // Whether `row`, which needs such a file, can run; a row that cannot is
  // noted for End().
  bool CanRun(const std::string &row);
  // The same for a row whose host runs as the other user holding
  // CAP_DAC_OVERRIDE (BecomeAnotherUserHoldingDacOverride), tried once.
  bool CanRunHoldingDacOverride(const std::string &row);
  // At the end of the test.
  void End() const;

 private:
  std::string m_why;            // "" when files can be given away
  std::string m_capabilityWhy;  // "" when the capability can be held too; unset until tried
  bool m_capabilityTried = false;
  std::vector<std::string> m_passedOver;  // each row with why
};

// Makes the calling process (a host before its call) kAnotherUser, holding
// CAP_DAC_OVERRIDE alone, effective and ambient, as a unit's User= with
// AmbientCapabilities=CAP_DAC_OVERRIDE starts it. 0, or the errno of the
// step that failed.
int BecomeAnotherUserHoldingDacOverride();

}  // namespace testing_support
