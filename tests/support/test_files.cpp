/*
 * Gives tests scratch directories, whole-file reads and writes, and small listing and text
 * helpers. The steps that set a test up throw std::runtime_error when they fail, while the
 * look-ups answer a failure with false or an empty result. A ScratchDir ends by handing its path
 * to RemoveTree.
 */
#include "tests/support/test_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "public/file/file.h"

namespace testing_support {

ScratchDir::ScratchDir(const std::string &parent) {
  std::string base = parent;
  if (base.empty()) {
    const char *tmpdir = std::getenv("TMPDIR");
    base = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  }
  std::string pattern = base + "/dce-test-XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer with its own
  // terminating NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed under " + base);
  m_path = name.data();
}

ScratchDir::~ScratchDir() { RemoveTree(m_path); }

void WriteFile(const std::string &path, const std::string &bytes, mode_t mode) {
  // Removing the old entry first means that a link at this path is replaced and the file it leads
  // to stays untouched.
  unlink(path.c_str());
  if (!Quor_R12::WriteNewFile(path, bytes, mode).ok() || chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

void MakeDirectory(const std::string &path, mode_t mode) {
  if ((mkdir(path.c_str(), mode) != 0 && errno != EEXIST) || chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot make the directory " + path);
  }
}

std::string ReadFile(const std::string &path) {
  std::string text;
  return Quor_R12::ReadWholeFile(path, &text).ok() ? text : std::string();
}

bool Exists(const std::string &path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string &dir, const std::string &prefix) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent *entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name != "." && name != ".." && name.compare(0, prefix.size(), prefix) == 0) {
      names.push_back(name);
    }
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveTree(const std::string &path) {
  // FTW_DEPTH visits entries before their directory, which must be empty to be removed; FTW_PHYS
  // removes links without entering their targets.
  nftw(
      path.c_str(), [](const char *name, const struct stat *, int, struct FTW *) { return remove(name); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::size_t Count(const std::string &text, const std::string &needle) {
  std::size_t count = 0;
  // The search resumes after each match: "aa" in "aaaa" counts 2, at 0 and 2. An empty needle
  // counts 0 instead of looping forever.
  for (std::size_t at = text.find(needle); at != std::string::npos && !needle.empty();
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace testing_support
