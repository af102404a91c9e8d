// Runs a fuzz target over its corpus without libFuzzer, so the seeds run as
// an ordinary test in every build. usage: <target>_replay FILE_OR_DIR...
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "public/file/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace {

// An input still running after this many seconds is a hang (as under the
// fuzzers' own -timeout): the replay stops and names it.
constexpr unsigned kInputBound = 10;
char g_hangNote[64];
const char *g_current = "";

// Only async-signal-safe calls from here.
void Say(const char *text) {
  if (write(STDERR_FILENO, text, std::strlen(text)) < 0) return;
}

void OnHang(int) {
  Say(g_hangNote);
  Say(g_current);
  Say("\n");
  _exit(1);
}

void Collect(const std::string &path, std::vector<std::string> *files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    files->push_back(path);
    return;
  }
  DIR *dir = opendir(path.c_str());
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] != '.') Collect(path + "/" + e->d_name, files);
  }
  closedir(dir);
}

}  // namespace

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) Collect(argv[i], &files);
  std::snprintf(g_hangNote, sizeof g_hangNote, "replay: an input did not finish within %u s: ", kInputBound);
  std::signal(SIGALRM, OnHang);
  for (const std::string &file : files) {
    std::string data;
    // An input that cannot be read would be replayed as an empty one.
    Quor_R12::Status read = Quor_R12::ReadWholeFile(file, &data);
    if (!read.ok()) {
      std::fprintf(stderr, "replay: %s: %s\n", file.c_str(), read.why.c_str());
      return 1;
    }
    g_current = file.c_str();
    alarm(kInputBound);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    alarm(0);
  }
  std::fprintf(stderr, "replayed %zu inputs\n", files.size());
  return files.empty() ? 1 : 0;
}
