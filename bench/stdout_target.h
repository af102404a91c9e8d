// The kinds of standard output a host may give the library: /dev/null, a
// regular file, and a pipe whose reader, a process of its own pinned to a
// CPU away from the host's, blocks in read(2) for each chunk.
#pragma once

#include <string>

namespace bench {

class StdoutTarget {
 public:
  enum Kind { kDevNull, kFile, kPipe };

  // `dir` holds the regular file; the pipe's reader runs on `readerCpu`
  // (any CPU when negative).
  StdoutTarget(Kind kind, const std::string &dir, int readerCpu = -1);
  ~StdoutTarget();
  StdoutTarget(const StdoutTarget &) = delete;
  StdoutTarget &operator=(const StdoutTarget &) = delete;

  // Points descriptor 1 here until another target, or the console, is put
  // in its place.
  void Attach() const;
  // The descriptor that descriptor 1 becomes.
  int Descriptor() const { return m_fd; }
  // Closes the pipe's write end, waits for its reader, and says where it
  // ran: "process 123, pinned to CPU 2, ran on CPUs 2"; empty for the others.
  // Every other copy of the write end must be closed by then.
  std::string FinishReader();
  // Empties the regular file, which millions of lines would fill.
  void Reset() const;
  static const char *Id(Kind kind);    // "devnull", "file", "pipe"
  static const char *Name(Kind kind);  // "/dev/null", "a file", ...
  const char *Id() const { return Id(m_kind); }
  const char *Name() const { return Name(m_kind); }

 private:
  Kind m_kind;
  std::string m_path;
  int m_fd = -1;  // what descriptor 1 becomes
  int m_readerCpu = -1;
  int m_report = -1;  // the reader's report of the CPUs it ran on
  int m_reader = -1;  // its process
  std::string m_where;
};

}  // namespace bench
