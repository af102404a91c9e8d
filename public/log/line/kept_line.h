// A log line of fixed text around two numbers, the shape of the lines a
// load writes most (a register write's): made so that a thread can keep
// one and, within a second, put in only its numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "public/log/line/log_line.h"
#include "public/log/line/log_position.h"

namespace Quor_R12 {

// The fixed parts of a kept line, made at compile time: its level; its
// head, the position field and the message's text before the first number
// (see QUOR_LOG_POS_LITERAL); the text between the numbers; the text after
// them.
template <std::size_t Head, std::size_t Middle, std::size_t Tail>
struct KeptLineText {
  constexpr KeptLineText(int32_t lineLevel, const FixedText<Head> &lineHead, const char (&lineMiddle)[Middle],
                         const char (&lineTail)[Tail])
      : level(lineLevel), head(lineHead) {
    for (std::size_t i = 0; i < Middle; ++i) middle[i] = lineMiddle[i];
    for (std::size_t i = 0; i < Tail; ++i) tail[i] = lineTail[i];
  }

  // The longest line: a prefix and its space (under 16), the stamp, the
  // texts, two numbers of up to 10 digits and the trailer.
  static constexpr std::size_t kLineRoom =
      16 + sizeof(LogStamp::text) + Head + Middle + Tail + 2 * 10 + sizeof kLogLineTrailer;

  int32_t level;
  FixedText<Head> head;
  char middle[Middle] = {};
  char tail[Tail] = {};
};

// A line of the KeptLineText `Text` for two numbers, with the bytes that
// FormatLogLine gives the same stamp and message. It holds its head
// (prefix, stamp and the text's head) from one Put to the next and puts it
// in again only when the second changes, so one that a thread keeps
// formats just its numbers within a second. The text is a template
// argument: its parts are constants in the line's code, and each text has
// a type of its own, so a thread's kept line is one per text.
template <const auto &Text>
class KeptLine {
 public:
  // Puts the line of `first` and `second`, with the calling thread's stamp,
  // and returns its length.
  std::size_t Put(uint32_t first, uint32_t second) {
    // The clock alone while the head's second lasts: the stamp is renewed
    // only when it has passed.
    if (m_second != std::time(nullptr)) PutHead(CurrentStamp());
    return PutNumbers(first, second);
  }

  // The same with `stamp`, put in when its second is not the head's.
  std::size_t PutAt(const LogStamp &stamp, uint32_t first, uint32_t second) {
    if (m_second != stamp.second) PutHead(stamp);
    return PutNumbers(first, second);
  }

  const char *data() const { return m_text; }
  // The local time of the line's stamp, which names a log file.
  const std::tm &local() const { return m_local; }

 private:
  static_assert(Text.kLineRoom <= kLogLineSize, "a kept line is never cut");

  void PutHead(const LogStamp &stamp) {
    std::size_t at = PutLineHead(m_text, Text.level, stamp);
    std::memcpy(m_text + at, Text.head.text, Text.head.kLength);
    m_headLength = at + Text.head.kLength;
    m_local = stamp.local;
    m_second = stamp.second;
  }

  std::size_t PutNumbers(uint32_t first, uint32_t second) {
    std::size_t at = m_headLength;
    at += FormatDecimal(m_text + at, first);
    std::memcpy(m_text + at, Text.middle, sizeof Text.middle - 1);
    at += sizeof Text.middle - 1;
    at += FormatDecimal(m_text + at, second);
    std::memcpy(m_text + at, Text.tail, sizeof Text.tail - 1);
    at += sizeof Text.tail - 1;
    return PutLineTrailer(m_text, at);
  }

  std::time_t m_second = -1;  // the stamp's that the head holds
  std::tm m_local = {};       // its broken-down time
  std::size_t m_headLength = 0;
  char m_text[Text.kLineRoom] = {};
};

}  // namespace Quor_R12
