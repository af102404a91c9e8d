#include "bench/stdout_target.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace bench {

namespace {

// By Kind.
constexpr struct {
  const char *id, *name;
} kTexts[] = {{"devnull", "/dev/null"}, {"file", "a file"}, {"pipe", "a pipe, blocking reader"}};

}  // namespace

StdoutTarget::StdoutTarget(Kind kind, const std::string &dir) : m_kind(kind) {
  switch (kind) {
    case kDevNull:
      m_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
      break;
    case kFile:
      m_path = dir + "/stdout.txt";
      m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
      break;
    case kPipe: {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) break;
      m_readEnd = ends[0];
      m_fd = ends[1];
      // The reader waits in read(2) for each chunk, as cat or a log shipper
      // does, and throws it away; it stops when every write end is closed.
      m_reader = std::thread([this] {
        char sink[1 << 16];
        while (read(m_readEnd, sink, sizeof sink) > 0) {
        }
      });
      break;
    }
  }
  if (m_fd < 0) std::perror(Name());
}

StdoutTarget::~StdoutTarget() {
  close(m_fd);
  if (m_reader.joinable()) m_reader.join();
  if (m_readEnd >= 0) close(m_readEnd);
}

void StdoutTarget::Attach() const { dup2(m_fd, STDOUT_FILENO); }

void StdoutTarget::Reset() const {
  if (m_kind == kFile && ftruncate(m_fd, 0) != 0) std::perror(m_path.c_str());
}

const char *StdoutTarget::Id(Kind kind) { return kTexts[kind].id; }

const char *StdoutTarget::Name(Kind kind) { return kTexts[kind].name; }

}  // namespace bench
