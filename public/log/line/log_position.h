// A log line's position field, "[file:line][function]": as the arguments
// of a format, or as one literal made at compile time.
#pragma once

#include <cstddef>

// Position field arguments for messages that begin "[%s:%d] [%s]".
#define QUOR_LOG_POS __FILE__, __LINE__, __func__

// The same field, followed by `text`, as one FixedText made at compile time,
// for lines whose fixed text is copied whole. The function's name is
// __func__ itself, so it cannot drift from the one QUOR_LOG_POS gives.
#define QUOR_LOG_POS_LITERAL(text) \
  ::Quor_R12::JoinTexts("[" __FILE__ ":" QUOR_LOG_STRINGIFY(__LINE__) "][", __func__, "]" text)
#define QUOR_LOG_STRINGIFY(x) QUOR_LOG_STRINGIFY_(x)
#define QUOR_LOG_STRINGIFY_(x) #x

namespace Quor_R12 {

// A text of N - 1 characters and its terminator, in an array of its own.
template <std::size_t N>
struct FixedText {
  static constexpr std::size_t kLength = N - 1;
  char text[N] = {};
};

// `a`, `b` and `c` one after the other.
template <std::size_t A, std::size_t B, std::size_t C>
constexpr FixedText<A + B + C - 2> JoinTexts(const char (&a)[A], const char (&b)[B], const char (&c)[C]) {
  FixedText<A + B + C - 2> joined;
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < A; ++i) joined.text[at++] = a[i];
  for (std::size_t i = 0; i + 1 < B; ++i) joined.text[at++] = b[i];
  for (std::size_t i = 0; i + 1 < C; ++i) joined.text[at++] = c[i];
  return joined;
}

}  // namespace Quor_R12
