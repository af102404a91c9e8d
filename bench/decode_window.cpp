/*
 * Measures how long a load keeps the decode switch off, and how many log lines it writes
 * meanwhile. PrepareLoad must come first, as it writes the config and key files for the load.
 * TimeLoad then runs dce_key_init, during which the wrapped register store fills g_off and g_on,
 * and subtracts the two. LinesInWindow makes a separate load and counts from its captured standard
 * output.
 */
#include "bench/decode_window.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <string>
#include <unistd.h>

#include "card_sim/sim_card.h"
#include "sandbox/demo.h"
#include "include/dce_key.h"
#include "public/reg/exanic_reg.h"
#include "src/key_file.h"
#include "src/register_map.h"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_off, g_on;  // when the decode switch was cleared and set

}  // namespace

// The library's register stores pass through here (the benchmark links with
// --wrap for this one symbol), so the window is timed on the loading
// thread itself, right at the two stores of the decode switch.
extern "C" int32_t __real__ZN8Quor_R1210CExanicReg12set_fpga_regERKjj(Quor_R12::CExanicReg *reg,
                                                                       const uint32_t &addr, uint32_t val);
extern "C" int32_t __wrap__ZN8Quor_R1210CExanicReg12set_fpga_regERKjj(Quor_R12::CExanicReg *reg,
                                                                       const uint32_t &addr, uint32_t val) {
  // Both stamps are taken before their store, so the clearing store's own cost lies inside the
  // window and the setting store's outside it.
  if (addr == DCE_KEY_DECODE_SWITCH) (val == 0 ? g_off : g_on) = Clock::now();
  return __real__ZN8Quor_R1210CExanicReg12set_fpga_regERKjj(reg, addr, val);
}

namespace bench {

namespace {

exanic_t *Card() {
  static exanic_t *card = sim_card::Open();
  return card;
}

void WriteText(const std::string &path, const std::string &text, mode_t mode) {
  // The temporary stream is flushed and closed at the end of this statement, before chmod sets the
  // exact mode whatever the umask.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

}  // namespace

void PrepareLoad(int logMask) {
  std::ifstream sample(DCE_KEY_SAMPLE_CONFIG);
  std::string config((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
  WriteText("config.ini", config + "log_level = " + std::to_string(logMask) + "\n", 0644);
  WriteText(CurrentKeyFilePath(), sandbox::SampleKeyFile(), 0600);
}

LoadTimes TimeLoad() {
  exanic_t *card = Card();
  // Clears the last load's stamps, so a load that never touches the switch reports a window of 0.
  g_off = g_on = Clock::time_point();
  Clock::time_point start = Clock::now();
  if (dce_key_init(card) != 0) std::fprintf(stderr, "bench: dce_key_init failed\n");
  Clock::time_point end = Clock::now();
  LoadTimes times;
  times.window = std::chrono::duration<double>(g_on - g_off).count();
  times.call = std::chrono::duration<double>(end - start).count();
  return times;
}

std::size_t LinesInWindow(const char *scratchFile) {
  int saved = dup(STDOUT_FILENO);
  int out = open(scratchFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out, STDOUT_FILENO);
  close(out);
  sim_card::Reset(Card());
  dce_key_init(Card());
  dup2(saved, STDOUT_FILENO);
  close(saved);

  std::ifstream in(scratchFile);
  std::size_t lines = 0;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("set_fpga_reg addr: 900, val: 0") != std::string::npos) inside = true;
    if (line.find("set_fpga_reg addr: 900, val: 1") != std::string::npos) break;
    // The clearing line counts, since inside is set just before this, while the setting line
    // breaks out first: clear, A, B, set gives 3.
    lines += inside;
  }
  return lines;
}

}  // namespace bench
