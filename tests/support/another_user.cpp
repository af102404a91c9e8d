#include "tests/support/another_user.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/support/cannot_run.h"
#include "tests/support/child.h"

namespace testing_support {

std::string TrustedOwners(uid_t user) { return user == 0 ? "root" : "uid " + std::to_string(user) + " or root"; }

AnotherUsersFiles::AnotherUsersFiles(const std::string &dir) {
  std::string probe = dir + "/another-user-XXXXXX";
  int fd = mkstemp(probe.data());
  if (fd < 0) {
    m_why = "cannot make a file in " + dir + ": " + std::strerror(errno);
    return;
  }
  if (fchown(fd, kAnotherUser, kAnotherUser) != 0) {
    m_why = "cannot give files to uid " + std::to_string(kAnotherUser) + " here: " + std::strerror(errno);
  }
  close(fd);
  unlink(probe.c_str());
  // Where files can be given away, the user can be become too, unless a
  // namespace maps the ids differently: tried in a child that dies with it.
  ChildResult become = RunInChild([] { return setgid(kAnotherUser) == 0 && setuid(kAnotherUser) == 0 ? 0 : errno; });
  if (m_why.empty() && become.exitCode != 0) {
    m_why = "cannot become uid " + std::to_string(kAnotherUser) +
            " here: " + (become.exitCode > 0 ? std::strerror(become.exitCode) : "the probe did not end");
  }
}

bool AnotherUsersFiles::CanRun(const std::string &row) {
  if (m_why.empty()) return true;
  m_passedOver.push_back(row + " (" + m_why + ")");
  return false;
}

bool AnotherUsersFiles::CanRunHoldingDacOverride(const std::string &row) {
  if (!CanRun(row)) return false;
  if (!m_capabilityTried) {
    m_capabilityTried = true;
    ChildResult held = RunInChild(BecomeAnotherUserHoldingDacOverride);
    if (held.exitCode != 0) {
      m_capabilityWhy = "cannot become uid " + std::to_string(kAnotherUser) + " holding CAP_DAC_OVERRIDE here: " +
                        (held.exitCode > 0 ? std::strerror(held.exitCode) : "the probe did not end");
    }
  }
  if (m_capabilityWhy.empty()) return true;
  m_passedOver.push_back(row + " (" + m_capabilityWhy + ")");
  return false;
}

void AnotherUsersFiles::End() const {
  if (m_passedOver.empty()) return;
  std::string rows;
  for (const std::string &row : m_passedOver) rows += (rows.empty() ? "" : "; ") + row;
  DCE_CANNOT_RUN("these rows did not run: " + rows);
}

int BecomeAnotherUserHoldingDacOverride() {
  // Kept through the change of user, then narrowed to the one capability.
  if (prctl(PR_SET_KEEPCAPS, 1) != 0 || setgroups(0, nullptr) != 0 ||
      setresgid(kAnotherUser, kAnotherUser, kAnotherUser) != 0 ||
      setresuid(kAnotherUser, kAnotherUser, kAnotherUser) != 0) {
    return errno;
  }
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  data[0].effective = data[0].permitted = data[0].inheritable = uint32_t{1} << CAP_DAC_OVERRIDE;
  if (syscall(SYS_capset, &header, data) != 0) return errno;
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_DAC_OVERRIDE, 0, 0) != 0) return errno;
  return 0;
}

}  // namespace testing_support
