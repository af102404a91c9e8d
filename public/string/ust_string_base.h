// Fixed-size character buffer holding NUL-terminated text.
//
// CUstCharArray<N> stores at most N-1 characters followed by a NUL. Copying in
// longer text cuts it to N-1 characters. The buffer starts all zero.
#pragma once

#include <cstddef>
#include <cstring>

namespace Quor_R12 {

template <std::size_t N>
class CUstCharArray {
  static_assert(N > 0, "a buffer needs room for its terminating NUL");

 public:
  CUstCharArray() = default;

  // Copies text up to its NUL, at most N-1 characters, and terminates it.
  // Never reads past the source's terminating NUL; a null source gives "".
  void UnSafeCopyFrom(const char *src) {
    std::size_t len = (src == nullptr) ? 0 : strnlen(src, N - 1);
    if (len > 0) std::memcpy(m_data, src, len);
    std::memset(m_data + len, 0, N - len);
  }

  const char *c_str() const { return m_data; }
  static constexpr std::size_t capacity() { return N; }

 private:
  char m_data[N] = {};
};

}  // namespace Quor_R12
