// A library with 400 bytes of initial-exec TLS, as some hosts load before
// ours: each such library takes its part of the static TLS space that glibc
// keeps for libraries loaded with dlopen.
#include <cstring>

namespace {

__attribute__((tls_model("initial-exec"))) thread_local char t_hog[400];

}  // namespace

extern "C" __attribute__((visibility("default"))) char *StaticTlsHog() {
  std::memset(t_hog, 1, sizeof t_hog);
  return t_hog;
}
