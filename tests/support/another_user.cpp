#include "tests/support/another_user.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "tests/support/cannot_run.h"
#include "tests/support/child.h"

namespace testing_support {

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
  m_passedOver.push_back(row);
  return false;
}

void AnotherUsersFiles::End() const {
  if (m_passedOver.empty()) return;
  std::string rows;
  for (const std::string &row : m_passedOver) rows += (rows.empty() ? "" : "; ") + row;
  DCE_CANNOT_RUN(m_why + ", so these rows did not run: " + rows);
}

}  // namespace testing_support
