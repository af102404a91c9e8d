// Searches the calling process's own writable memory for key material.
//
// The keys are held only masked (each byte XOR kKeyMask), so the search
// never finds the pattern it searches with, and it reads memory through a
// buffer of its own that it leaves out, so it never finds what it copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/syscall.h>
#include <vector>

namespace e2e {

constexpr unsigned char kKeyMask = 0x5A;

// A key held masked: byte i of the key is masked[i] ^ kKeyMask.
using MaskedKey = std::string;

struct MemoryHits {
  std::size_t scannedBytes = 0;
  std::size_t inside = 0;   // hits within the mapping that holds `inside`
  std::size_t outside = 0;  // hits anywhere else
  std::string where;        // the first mapping with a hit outside
};

// Counts the places in writable memory that hold two consecutive key words
// (eight bytes from a multiple of four) of any of `keys`; a whole key holds
// fifteen such runs. Hits in the mapping that contains `inside` (the
// simulated card's register window, say) are counted apart.
MemoryHits FindKeyRuns(const std::vector<MaskedKey> &keys, const void *inside);

// What a call left in the thread that made it: its registers, and the
// stack below the caller's frame, which holds the frames the call used. Later
// code (the memory search itself) would soon overwrite those, so they are
// copied, masked, right after the call:
//   CallLeftovers left;            // before the call
//   int result = init(card);
//   left.Take();                   // nothing in between
// The stack below is zeroed first, so what it holds is the call's.
class CallLeftovers {
 public:
  static constexpr std::size_t kStackBytes = 64 * 1024;            // far more than a call uses
  static constexpr std::size_t kRegisterBytes = 32 * 64 + 16 * 8;  // zmm0-31, 16 general registers
  static constexpr unsigned char kCopyMask = 0xA5;                 // the copy's bytes are memory's XOR this

  CallLeftovers();
  ~CallLeftovers();
  CallLeftovers(const CallLeftovers &) = delete;
  CallLeftovers &operator=(const CallLeftovers &) = delete;

  // Fills the sixteen SSE registers with the first sixteen bytes of
  // `marker`, unmasked in the registers alone, right before the call: they
  // stand for key bytes that the call's own code left in a register, and
  // stay there through a return that does not clear them.
  __attribute__((always_inline)) inline void Plant(const MaskedKey &marker) const;

  // Inlined into the caller and calling nothing, so it writes nothing on the
  // stack below the caller's frame before it has copied it.
  __attribute__((always_inline)) inline void Take();

  // Runs of `keys` (as FindKeyRuns counts them) in the registers and in
  // the stack below; -1 for the stack when it could not be copied.
  std::size_t InRegisters(const std::vector<MaskedKey> &keys) const;
  long OnTheStack(const std::vector<MaskedKey> &keys) const;

 private:
  unsigned char *m_copy;  // kRegisterBytes, then kStackBytes; mapped apart
  int m_mem;              // /proc/self/mem
  bool m_avx512;
  bool m_avx;
  bool m_stackCopied = false;
};

// Writes a key file of two records, (mode, method, key) each, without the
// key ever standing unmasked in memory other than a wiped stack buffer.
bool WriteMaskedKeyFile(const std::string &path, uint16_t modeA, const MaskedKey &keyA, uint16_t modeB,
                        const MaskedKey &keyB);

}  // namespace e2e

namespace e2e {

// kKeyMask in every byte of an SSE register.
struct MaskBlock {
  unsigned char bytes[16];
  constexpr MaskBlock() : bytes() {
    for (unsigned char &b : bytes) b = kKeyMask;
  }
};
inline constexpr MaskBlock kMaskBlock;

void CallLeftovers::Plant(const MaskedKey &marker) const {
  asm volatile(
      "movdqu (%0), %%xmm0\n\tmovdqu (%1), %%xmm1\n\tpxor %%xmm1, %%xmm0\n\t"
      "movdqa %%xmm0, %%xmm1\n\tmovdqa %%xmm0, %%xmm2\n\tmovdqa %%xmm0, %%xmm3\n\tmovdqa %%xmm0, %%xmm4\n\t"
      "movdqa %%xmm0, %%xmm5\n\tmovdqa %%xmm0, %%xmm6\n\tmovdqa %%xmm0, %%xmm7\n\tmovdqa %%xmm0, %%xmm8\n\t"
      "movdqa %%xmm0, %%xmm9\n\tmovdqa %%xmm0, %%xmm10\n\tmovdqa %%xmm0, %%xmm11\n\tmovdqa %%xmm0, %%xmm12\n\t"
      "movdqa %%xmm0, %%xmm13\n\tmovdqa %%xmm0, %%xmm14\n\tmovdqa %%xmm0, %%xmm15" ::"r"(marker.data()),
      "r"(kMaskBlock.bytes)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "xmm13", "xmm14", "xmm15", "memory");
}

void CallLeftovers::Take() {
  unsigned char *regs = m_copy;
  if (m_avx512) {
    asm volatile(
        "vmovdqu64 %%zmm0, 0(%0)\n\tvmovdqu64 %%zmm1, 64(%0)\n\tvmovdqu64 %%zmm2, 128(%0)\n\t"
        "vmovdqu64 %%zmm3, 192(%0)\n\tvmovdqu64 %%zmm4, 256(%0)\n\tvmovdqu64 %%zmm5, 320(%0)\n\t"
        "vmovdqu64 %%zmm6, 384(%0)\n\tvmovdqu64 %%zmm7, 448(%0)\n\tvmovdqu64 %%zmm8, 512(%0)\n\t"
        "vmovdqu64 %%zmm9, 576(%0)\n\tvmovdqu64 %%zmm10, 640(%0)\n\tvmovdqu64 %%zmm11, 704(%0)\n\t"
        "vmovdqu64 %%zmm12, 768(%0)\n\tvmovdqu64 %%zmm13, 832(%0)\n\tvmovdqu64 %%zmm14, 896(%0)\n\t"
        "vmovdqu64 %%zmm15, 960(%0)\n\tvmovdqu64 %%zmm16, 1024(%0)\n\tvmovdqu64 %%zmm17, 1088(%0)\n\t"
        "vmovdqu64 %%zmm18, 1152(%0)\n\tvmovdqu64 %%zmm19, 1216(%0)\n\tvmovdqu64 %%zmm20, 1280(%0)\n\t"
        "vmovdqu64 %%zmm21, 1344(%0)\n\tvmovdqu64 %%zmm22, 1408(%0)\n\tvmovdqu64 %%zmm23, 1472(%0)\n\t"
        "vmovdqu64 %%zmm24, 1536(%0)\n\tvmovdqu64 %%zmm25, 1600(%0)\n\tvmovdqu64 %%zmm26, 1664(%0)\n\t"
        "vmovdqu64 %%zmm27, 1728(%0)\n\tvmovdqu64 %%zmm28, 1792(%0)\n\tvmovdqu64 %%zmm29, 1856(%0)\n\t"
        "vmovdqu64 %%zmm30, 1920(%0)\n\tvmovdqu64 %%zmm31, 1984(%0)" ::"r"(regs)
        : "memory");
  } else if (m_avx) {
    asm volatile(
        "vmovdqu %%ymm0, 0(%0)\n\tvmovdqu %%ymm1, 64(%0)\n\tvmovdqu %%ymm2, 128(%0)\n\tvmovdqu %%ymm3, 192(%0)\n\t"
        "vmovdqu %%ymm4, 256(%0)\n\tvmovdqu %%ymm5, 320(%0)\n\tvmovdqu %%ymm6, 384(%0)\n\tvmovdqu %%ymm7, 448(%0)\n\t"
        "vmovdqu %%ymm8, 512(%0)\n\tvmovdqu %%ymm9, 576(%0)\n\tvmovdqu %%ymm10, 640(%0)\n\t"
        "vmovdqu %%ymm11, 704(%0)\n\tvmovdqu %%ymm12, 768(%0)\n\tvmovdqu %%ymm13, 832(%0)\n\t"
        "vmovdqu %%ymm14, 896(%0)\n\tvmovdqu %%ymm15, 960(%0)" ::"r"(regs)
        : "memory");
  } else {
    asm volatile(
        "movdqu %%xmm0, 0(%0)\n\tmovdqu %%xmm1, 64(%0)\n\tmovdqu %%xmm2, 128(%0)\n\tmovdqu %%xmm3, 192(%0)\n\t"
        "movdqu %%xmm4, 256(%0)\n\tmovdqu %%xmm5, 320(%0)\n\tmovdqu %%xmm6, 384(%0)\n\tmovdqu %%xmm7, 448(%0)\n\t"
        "movdqu %%xmm8, 512(%0)\n\tmovdqu %%xmm9, 576(%0)\n\tmovdqu %%xmm10, 640(%0)\n\t"
        "movdqu %%xmm11, 704(%0)\n\tmovdqu %%xmm12, 768(%0)\n\tmovdqu %%xmm13, 832(%0)\n\t"
        "movdqu %%xmm14, 896(%0)\n\tmovdqu %%xmm15, 960(%0)" ::"r"(regs)
        : "memory");
  }
  asm volatile(
      "movq %%rax, 2048(%0)\n\tmovq %%rcx, 2056(%0)\n\tmovq %%rdx, 2064(%0)\n\tmovq %%rsi, 2072(%0)\n\t"
      "movq %%rdi, 2080(%0)\n\tmovq %%r8, 2088(%0)\n\tmovq %%r9, 2096(%0)\n\tmovq %%r10, 2104(%0)\n\t"
      "movq %%r11, 2112(%0)" ::"r"(regs)
      : "memory");
  // The stack below, read by the kernel (pread of /proc/self/mem, made with
  // the syscall instruction, which pushes nothing): memory below the stack
  // pointer is not the program's to read, as valgrind rightly says.
  uintptr_t below;
  asm volatile("movq %%rsp, %0" : "=r"(below));
  below -= kStackBytes;
  long got;
  register long offset asm("r10") = static_cast<long>(below);
  asm volatile("syscall"
               : "=a"(got)
               : "a"(SYS_pread64), "D"(m_mem), "S"(m_copy + kRegisterBytes), "d"(kStackBytes), "r"(offset)
               : "rcx", "r11", "memory");
  m_stackCopied = got == static_cast<long>(kStackBytes);
  for (std::size_t i = 0; i < kRegisterBytes + kStackBytes; ++i) m_copy[i] ^= kCopyMask;
}

}  // namespace e2e
