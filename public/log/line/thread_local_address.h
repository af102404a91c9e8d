// The address of a thread-local, computed once where it is named.
#pragma once

namespace Quor_R12 {

// The library reaches its thread-locals through TLS descriptors, so that it
// loads in any host (dlopen needs no static TLS space for it). Each address
// is then a call, which the compiler repeats at every use rather than keep
// its result; a line's few uses share one call through this.
template <typename T>
inline T *AddressOnce(T &threadLocal) {
  T *address = &threadLocal;
  asm("" : "+r"(address));  // opaque: kept in a register, not recomputed
  return address;
}

}  // namespace Quor_R12
