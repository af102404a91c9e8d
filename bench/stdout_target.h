// The kinds of standard output a host may give the library: /dev/null, a
// regular file, and a pipe whose reader, another process's thread here,
// blocks in read(2) for each chunk.
#pragma once

#include <string>
#include <thread>

namespace bench {

class StdoutTarget {
 public:
  enum Kind { kDevNull, kFile, kPipe };

  // `dir` holds the regular file.
  StdoutTarget(Kind kind, const std::string &dir);
  ~StdoutTarget();
  StdoutTarget(const StdoutTarget &) = delete;
  StdoutTarget &operator=(const StdoutTarget &) = delete;

  // Points descriptor 1 here until another target, or the console, is put
  // in its place.
  void Attach() const;
  // The descriptor that descriptor 1 becomes.
  int Descriptor() const { return m_fd; }
  // Empties the regular file, which millions of lines would fill.
  void Reset() const;
  static const char *Id(Kind kind);    // "devnull", "file", "pipe"
  static const char *Name(Kind kind);  // "/dev/null", "a file", ...
  const char *Id() const { return Id(m_kind); }
  const char *Name() const { return Name(m_kind); }

 private:
  Kind m_kind;
  std::string m_path;
  int m_fd = -1;          // what descriptor 1 becomes
  int m_readEnd = -1;     // the pipe's, read by m_reader
  std::thread m_reader;
};

}  // namespace bench
