// Small file helpers for tests: scratch directories and whole-file I/O.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// A fresh directory under `parent` (TMPDIR or /tmp by default), removed with
// everything in it when the object goes away.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string &parent = "");
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return m_path; }
  std::string operator/(const std::string &name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Both give the path exactly `mode`, whatever the umask; a directory that
// is there already keeps its entries.
void WriteFile(const std::string &path, const std::string &bytes, mode_t mode = 0644);
void MakeDirectory(const std::string &path, mode_t mode = 0755);
std::string ReadFile(const std::string &path);
bool Exists(const std::string &path);
// Names of the directory's entries that begin with `prefix`, sorted.
std::vector<std::string> ListDir(const std::string &dir, const std::string &prefix = "");
void RemoveTree(const std::string &path);
// Number of non-overlapping occurrences of `needle` in `text`.
std::size_t Count(const std::string &text, const std::string &needle);
std::vector<std::string> Lines(const std::string &text);

}  // namespace testing_support
