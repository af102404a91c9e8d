// What a simulated card was given, as rows an operator can read: every
// written register in index order with its name, value and meaning. The two
// key slots appear as one row each that says their words were written;
// their values are never shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <exanic/exanic.h>

namespace host {

struct RegisterRow {
  uint32_t first;       // index of the register (first of a key slot)
  uint32_t count;       // 1, or the number of key words written
  std::string name;     // constant name, "" when outside the map
  std::string value;    // "0x0000abcd", or "written" for key words
  std::string meaning;  // decoded for people
};

struct Report {
  std::string library;
  std::string keyFile;
  int result = 0;
  std::vector<RegisterRow> rows;
};

std::vector<RegisterRow> DescribeCard(const exanic_t *card);

std::string FormatTable(const Report &report);
std::string FormatJson(const Report &report);

}  // namespace host
