#include "tests/e2e/memory_scan.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace e2e {

namespace {

constexpr std::size_t kRun = 8;  // two key words
constexpr std::size_t kChunk = 1 << 20;
constexpr uintptr_t kResidencyWindow = uintptr_t{1} << 30;
constexpr uintptr_t kLargestScanned = uintptr_t{64} << 30;

struct Pattern {
  unsigned char bytes[kRun];  // masked
};

using PatternTable = std::array<std::vector<Pattern>, 256>;

// Patterns by their first (unmasked) byte, so each byte of memory costs one
// table look-up.
PatternTable Patterns(const std::vector<MaskedKey> &keys) {
  PatternTable byFirst;
  for (const MaskedKey &key : keys) {
    for (std::size_t at = 0; at + kRun <= key.size(); at += 4) {
      Pattern p;
      std::memcpy(p.bytes, key.data() + at, kRun);
      byFirst[p.bytes[0] ^ kKeyMask].push_back(p);
    }
  }
  return byFirst;
}

// The runs that begin in the first `count` of `length` bytes, which hold
// memory XOR `copyMask`.
std::size_t CountRuns(const unsigned char *bytes, std::size_t count, std::size_t length, unsigned char copyMask,
                      const PatternTable &byFirst) {
  std::size_t runs = 0;
  for (std::size_t i = 0; i + kRun <= length && i < count; ++i) {
    for (const Pattern &p : byFirst[bytes[i] ^ copyMask]) {
      std::size_t k = 1;
      while (k < kRun && (bytes[i + k] ^ copyMask ^ kKeyMask) == p.bytes[k]) ++k;
      runs += k == kRun;
    }
  }
  return runs;
}

// Reads [begin, end) through `buffer` and counts the runs it holds.
void ScanRange(int mem, uintptr_t begin, uintptr_t end, unsigned char *buffer, const PatternTable &byFirst,
               bool isInside, const std::string &mapping, MemoryHits *hits) {
  for (uintptr_t at = begin; at < end; at += kChunk) {
    std::size_t want = std::min<uintptr_t>(kChunk + kRun - 1, end - at);
    ssize_t got = pread(mem, buffer, want, static_cast<off_t>(at));
    if (got <= 0) return;
    hits->scannedBytes += std::min<std::size_t>(static_cast<std::size_t>(got), kChunk);
    std::size_t runs = CountRuns(buffer, kChunk, static_cast<std::size_t>(got), 0, byFirst);
    if (isInside) {
      hits->inside += runs;
    } else if (runs > 0 && (hits->outside += runs) == runs) {
      hits->where = mapping;
    }
  }
}

// Zeroes the stack below the caller's frame, as deep as a call can reach,
// so that what it holds afterwards is the call's (and its pages are there).
__attribute__((noinline)) void ZeroStackBelow() {
  volatile unsigned char area[CallLeftovers::kStackBytes + 4096];
  for (std::size_t i = 0; i < sizeof area; ++i) area[i] = 0;
}

}  // namespace

CallLeftovers::CallLeftovers()
    : m_copy(static_cast<unsigned char *>(
          mmap(nullptr, kRegisterBytes + kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))),
      m_mem(open("/proc/self/mem", O_RDONLY | O_CLOEXEC)),
      m_avx512(__builtin_cpu_supports("avx512f")),
      m_avx(__builtin_cpu_supports("avx")) {
  if (m_copy == MAP_FAILED) std::abort();
  ZeroStackBelow();
}

CallLeftovers::~CallLeftovers() {
  munmap(m_copy, kRegisterBytes + kStackBytes);
  if (m_mem >= 0) close(m_mem);
}

std::size_t CallLeftovers::InRegisters(const std::vector<MaskedKey> &keys) const {
  return CountRuns(m_copy, kRegisterBytes, kRegisterBytes, kCopyMask, Patterns(keys));
}

long CallLeftovers::OnTheStack(const std::vector<MaskedKey> &keys) const {
  if (!m_stackCopied) return -1;
  return static_cast<long>(CountRuns(m_copy + kRegisterBytes, kStackBytes, kStackBytes, kCopyMask, Patterns(keys)));
}

MemoryHits FindKeyRuns(const std::vector<MaskedKey> &keys, const void *inside) {
  const PatternTable byFirst = Patterns(keys);
  auto *buffer = static_cast<unsigned char *>(
      mmap(nullptr, kChunk + kRun, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  MemoryHits hits;
  if (buffer == MAP_FAILED) return hits;
  int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> lines;
  for (std::string line; std::getline(maps, line);) lines.push_back(line);
  for (const std::string &line : lines) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    // Writable data only: a writable code mapping is a JIT's (valgrind's
    // translations, under valgrind), not the host's data.
    if (perms.size() < 3 || perms[1] != 'w' || perms[2] == 'x') continue;
    uintptr_t begin = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    if (begin == reinterpret_cast<uintptr_t>(buffer)) continue;
    auto card = reinterpret_cast<uintptr_t>(inside);
    bool isInside = card >= begin && card < end;
    // A sanitizer's shadow memory: reserved, never the host's data.
    if (end - begin > kLargestScanned) continue;
    // Only pages in memory can hold what the process wrote; the rest of a
    // large reservation is never read.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident(kResidencyWindow / page);
    for (uintptr_t window = begin; window < end; window += kResidencyWindow) {
      uintptr_t windowEnd = std::min(end, window + kResidencyWindow);
      std::size_t pages = (windowEnd - window) / page;
      if (mincore(reinterpret_cast<void *>(window), windowEnd - window, resident.data()) != 0) break;
      for (std::size_t first = 0; first < pages;) {
        std::size_t last = first;
        while (last < pages && (resident[last] & 1) != 0) ++last;
        if (last > first)
          ScanRange(mem, window + first * page, window + last * page, buffer, byFirst, isInside, line, &hits);
        first = last + 1;
      }
    }
  }
  if (mem >= 0) close(mem);
  munmap(buffer, kChunk + kRun);
  return hits;
}

bool WriteMaskedKeyFile(const std::string &path, uint16_t modeA, const MaskedKey &keyA, uint16_t modeB,
                        const MaskedKey &keyB) {
  unsigned char record[68];
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (const auto &[mode, key] : {std::make_pair(modeA, &keyA), std::make_pair(modeB, &keyB)}) {
    uint16_t method = 1;
    std::memcpy(record, &mode, 2);
    std::memcpy(record + 2, &method, 2);
    for (std::size_t i = 0; i < 64; ++i) record[4 + i] = static_cast<unsigned char>((*key)[i] ^ kKeyMask);
    ok = ok && write(fd, record, sizeof record) == static_cast<ssize_t>(sizeof record);
    explicit_bzero(record, sizeof record);
  }
  return close(fd) == 0 && ok && chmod(path.c_str(), 0644) == 0;
}

}  // namespace e2e
