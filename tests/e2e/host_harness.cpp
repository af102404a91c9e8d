/*
 * Gives a test a card, a config file and a key file, runs library calls in a child process and
 * brings back what they returned. SetUp must succeed before Load, since the child changes into the
 * scratch directory made there. The child's memory is gone once it exits, so return values travel
 * through a results file that the parent then parses.
 */
#include "tests/e2e/host_harness.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "public/log/line/log_line.h"
#include "src/readers/log_line_parse.h"
#include "tests/support/cannot_run.h"

using namespace testing_support;

namespace e2e {

std::string g_skipReason;

// The text "[set_fpga_reg] set_fpga_reg addr: 900, val: 1" yields the pair (900, 1); output
// without such text yields an empty list.
Writes ReportedWrites(const std::string &output) {
  static const std::regex write("\\[set_fpga_reg\\] set_fpga_reg addr: ([0-9]+), val: ([0-9]+)");
  Writes writes;
  for (std::sregex_iterator it(output.begin(), output.end(), write), end; it != end; ++it) {
    writes.emplace_back(std::stoul((*it)[1]), std::stoul((*it)[2]));
  }
  return writes;
}

void AgeAccessTime(const std::string &path) {
  struct timespec times[2] = {{946684800, 0}, {0, UTIME_OMIT}};  // atime 2000-01-01
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Meaningful only after AgeAccessTime, whose timestamp it compares against; a missing file counts
// as unread.
bool WasRead(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_atime != 946684800;
}

uint32_t KeyWord(const std::string &key, int i) {
  // The uint8_t step stops sign extension where char is signed: a byte 0x81 stays 0x81 instead of
  // becoming 0xFFFFFF81 and swamping the other three.
  auto b = [&](int n) { return static_cast<uint32_t>(static_cast<uint8_t>(key[4 * i + n])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// The key must hold at least 64 bytes, since 16 words of four are read from it.
std::vector<std::string> KeyForms(const std::string &key) {
  std::vector<std::string> forms = {key};
  char text[32];
  for (int i = 0; i < 16; ++i) {
    uint32_t w = KeyWord(key, i);
    for (const char *format : {"%" PRIu32, "%08" PRIx32, "%08" PRIX32, "%" PRId32}) {
      std::snprintf(text, sizeof text, format, w);
      forms.push_back(text);
    }
    forms.push_back(key.substr(4 * i, 4));
  }
  std::string hex;
  for (unsigned char b : key.substr(0, 8)) {
    std::snprintf(text, sizeof text, "%02x", b);
    hex += text;
  }
  forms.push_back(hex);
  return forms;
}

void Host::SetUp() {
  if (!g_skipReason.empty()) DCE_CANNOT_RUN(g_skipReason);
  m_work = std::make_unique<ScratchDir>("/tmp");
  card = sim_card::Open();
  ASSERT_NE(card, nullptr);
  WriteConfig("[config]\n");
  WriteKeyFile(std::string(136, '\0'));
}

void Host::TearDown() {
  sim_card::Close(card);
  // TearDown also runs when SetUp stopped early; without m_work no key file was written, so none
  // is removed.
  if (m_work) unlink(KeyPath().c_str());
  m_work.reset();
}

std::string Host::KeyPath() const {
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  char path[64];
  // 15:59 still gives the am name and 16:00 the pm name. The clock is read on each call, so two
  // calls can differ across that boundary.
  std::strftime(path, sizeof path, local.tm_hour > 15 ? "/tmp/.dce_%Y%m%d_pm.bin" : "/tmp/.dce_%Y%m%d_am.bin", &local);
  return path;
}

void Host::WriteConfig(const std::string &text) { WriteFile(WorkDir() + "/config.ini", text); }

void Host::WriteKeyFile(const std::string &bytes, mode_t mode) { WriteFile(KeyPath(), bytes, mode); }

LoadResult Host::Load(const std::function<void(InitFunction, std::vector<int> &)> &calls) {
  ScratchDir resultDir;
  std::string resultPath = resultDir / "results";
  LoadResult load;
  load.child = RunInChild([&] {
    // Opened first, so that calls which give up the process's privileges
    // can still report.
    FILE *resultFile = std::fopen(resultPath.c_str(), "w");
    if (resultFile == nullptr) return 93;
    if (chdir(WorkDir().c_str()) != 0) return 90;
    void *library = dlopen(DCE_KEY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "dlopen: %s\n", dlerror());
      return 91;
    }
    auto init = reinterpret_cast<InitFunction>(dlsym(library, "dce_key_init"));
    if (init == nullptr) return 92;
    std::vector<int> results;
    calls(init, results);
    // Written only after the calls return, so a child that dies inside them leaves the parent's
    // results empty.
    for (int r : results) std::fprintf(resultFile, "%d\n", r);
    // Buffered lines may reach the file only here, so a failed write shows up as exit code 94.
    return std::fclose(resultFile) == 0 ? 0 : 94;
  });
  for (const std::string &line : Lines(ReadFile(resultPath))) load.results.push_back(std::stoi(line));
  return load;
}

LoadResult Host::LoadOnce(exanic_t *handle) {
  return Load([handle](InitFunction init, std::vector<int> &results) { results.push_back(init(handle)); });
}

std::vector<std::string> Host::LogFiles() const { return Quor_R12::LogFilesIn(WorkDir()); }

std::string Host::LogText() const {
  std::string text;
  for (const std::string &name : LogFiles()) text += ReadFile(WorkDir() + "/" + name);
  return text;
}

}  // namespace e2e
