#include "tests/support/another_user.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "tests/support/cannot_run.h"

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
