// The whole load on arbitrary config.ini and key file bytes, on the
// simulated card, inside a private /tmp. The first two bytes give the
// length of the config part; the rest is the key file. Properties: the call
// returns 0 or -1, writes no register outside the map, writes at most 45
// warning lines (the configuration's bound), and no key word or key byte
// reaches standard output or the log file.
//
// The oracle can be fooled by neither the fuzzer nor the clock: every key
// byte has its high bit set, so no ASCII text the library makes up can hold
// a key (the fuzzer, seeing the oracle's searches, would otherwise draw keys
// out of the output itself), and each line's stamp (date, time, thread id),
// the only part of the output that differs from run to run, is set aside
// before the search, so that every finding replays.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "card_sim/sim_card.h"
#include "fuzz/fuzz_support.h"
#include "include/dce_key.h"
#include "public/file/file.h"
#include "public/log/line/log_line.h"
#include "public/log/line/printable.h"
#include "sandbox/private_tmp.h"
#include "src/contract/key_file.h"
#include "src/contract/key_record.h"
#include "src/readers/log_line_parse.h"
#include "src/readers/register_decoder.h"

using dce_key::contract::CurrentKeyFilePath;
using dce_key::contract::IsKeyWord;
using dce_key::contract::kFirstKeyWord;
using dce_key::contract::kKeyFileRecords;
using dce_key::contract::kKeyRecordSize;
using dce_key::contract::kLastKeyWord;
using dce_key::readers::InRegisterMap;

namespace {

// The working directory, and the file that takes our standard output, in
// the private /tmp: a directory of this run's own, gone with the namespace.
std::string g_work;
std::string g_output;
exanic_t *g_card = nullptr;
std::string g_logFile;

void WriteWhole(const std::string &path, const std::string &bytes, mode_t mode) {
  unlink(path.c_str());
  FUZZ_CHECK(Quor_R12::WriteNewFile(path, bytes, mode).ok());
}

std::string ReadWhole(const std::string &path) {
  std::string text;
  return Quor_R12::ReadWholeFile(path, &text).ok() ? text : std::string();
}

// `text` with each line stamp "[YYYYMMDD][HH:MM:SS][thread]" cut out.
std::string WithoutStamps(const std::string &text) {
  static const char kShape[] = "[dddddddd][dd:dd:dd][d";
  std::string kept;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = 0;
    while (kShape[n] != '\0' && i + n < text.size() &&
           (kShape[n] == 'd' ? text[i + n] >= '0' && text[i + n] <= '9' : text[i + n] == kShape[n])) {
      ++n;
    }
    if (kShape[n] != '\0') {
      kept += text[i++];
      continue;
    }
    i += n;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // The corpus, the artifacts and the working directory may lie below the
  // machine's /tmp (a checkout there): they stay reachable.
  std::vector<std::string> keep = {".", DCE_KEY_SOURCE_DIR};
  for (int i = 1; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    std::size_t equals = arg.find('=');
    if (arg[0] != '-')
      keep.push_back(arg);
    else if (equals != std::string::npos)
      keep.push_back(arg.substr(equals + 1, arg.rfind('/') - equals));
  }
  Quor_R12::Status entered = sandbox::EnterPrivateTmp(keep);
  if (!entered.ok()) {
    // In CI a target that cannot run fails; elsewhere it is skipped.
    bool ci = std::getenv("CI") != nullptr && *std::getenv("CI") != '\0';
    std::fprintf(stderr, "%s: the load target needs a private /tmp (%s)\n", ci ? "FAILED" : "SKIP",
                 entered.why.c_str());
    std::exit(ci ? 1 : 77);
  }
  char work[] = "/tmp/fuzz-load-XXXXXX";
  FUZZ_CHECK(mkdtemp(work) != nullptr && chdir(work) == 0);
  g_work = work;
  g_output = g_work + "/stdout";
  // Our lines go to a file, read back after each call.
  int out = open(g_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  FUZZ_CHECK(out >= 0 && dup2(out, STDOUT_FILENO) == STDOUT_FILENO);
  close(out);
  g_card = sim_card::Open();
  // The first log path of the process wins: pin it to the working directory
  // so that fuzzed paths never move the log file.
  WriteWhole("config.ini", "[config]\nlog_path=" + g_work + "\n", 0644);
  dce_key_init(g_card);
  for (const std::string &name : Quor_R12::LogFilesIn(g_work)) g_logFile = g_work + "/" + name;
  FUZZ_CHECK(!g_logFile.empty());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::size_t configSize = size >= 2 ? std::min<std::size_t>(data[0] | data[1] << 8, size - 2) : 0;
  const char *bytes = reinterpret_cast<const char *>(data);
  std::string config(size >= 2 ? bytes + 2 : bytes, configSize);
  std::string key(size >= 2 ? bytes + 2 + configSize : bytes, size >= 2 ? size - 2 - configSize : size);
  constexpr std::size_t kKeyAt = offsetof(DceKey, newKey), kKeyLength = sizeof(DceKey::newKey);
  for (std::size_t record = 0; record < kKeyFileRecords; ++record) {
    for (std::size_t at = record * kKeyRecordSize + kKeyAt; at < key.size() && at < (record + 1) * kKeyRecordSize;
         ++at) {
      key[at] = static_cast<char>(key[at] | 0x80);
    }
  }
  WriteWhole("config.ini", config, 0644);
  WriteWhole(CurrentKeyFilePath(), key, 0600);
  sim_card::Reset(g_card);
  FUZZ_CHECK(truncate(g_output.c_str(), 0) == 0 && truncate(g_logFile.c_str(), 0) == 0);

  int result = dce_key_init(g_card);
  FUZZ_CHECK(result == 0 || result == -1);
  std::string printed = ReadWhole(g_output), output = WithoutStamps(printed + ReadWhole(g_logFile));
  for (uint32_t i : sim_card::WrittenRegisters(g_card)) FUZZ_CHECK(InRegisterMap(i));
  std::size_t warnings = 0;
  for (std::size_t at = 0; (at = printed.find("\33[33;1m [W] ", at)) != std::string::npos; ++at) ++warnings;
  FUZZ_CHECK(warnings <= 45);

  // No key word is ever reported as written (unless the text came in
  // through the config, whose values the warnings quote).
  for (uint32_t a = kFirstKeyWord; a <= kLastKeyWord; ++a) {
    std::string line = "set_fpga_reg addr: " + std::to_string(a) + ",";
    if (config.find(line) == std::string::npos) FUZZ_CHECK(output.find(line) == std::string::npos);
  }
  // No key word appears in decimal, unless the same digits came in from
  // the config text or stand in another register; no raw key appears.
  for (uint32_t a = kFirstKeyWord; a <= kLastKeyWord; ++a) {
    if (!sim_card::Written(g_card, a)) continue;
    uint32_t word = sim_card::Read(g_card, a);
    std::string digits = std::to_string(word);
    bool elsewhere = config.find(digits) != std::string::npos;
    for (uint32_t r : sim_card::WrittenRegisters(g_card)) {
      elsewhere |= !IsKeyWord(r) && std::to_string(sim_card::Read(g_card, r)).find(digits) != std::string::npos;
    }
    if (word >= 1000000000u && !elsewhere) FUZZ_CHECK(output.find(digits) == std::string::npos);
  }
  // A whole raw key, unless the config holds those bytes, as they stand or
  // as the warnings echo them, escaped.
  const std::string echoed = Quor_R12::Printable(config);
  for (std::size_t record = 0; record < kKeyFileRecords; ++record) {
    std::size_t at = record * kKeyRecordSize + kKeyAt;
    if (at + kKeyLength > key.size()) break;
    std::string raw = key.substr(at, kKeyLength);
    if (config.find(raw) == std::string::npos && echoed.find(raw) == std::string::npos) {
      FUZZ_CHECK(output.find(raw) == std::string::npos);
    }
  }
  return 0;
}
