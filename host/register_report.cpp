/*
 * Turns the registers that a call wrote into rows, and a report into text or JSON. DescribeCard
 * reads the card once and builds the rows; FormatTable and FormatJson work from the finished
 * report and need no card. Words of a key slot are folded into one row that gives their number but
 * not their values, so neither output shows key material from the registers.
 */
#include "host/register_report.h"

#include <cstdio>

#include "card_sim/sim_card.h"
#include "src/register_map.h"
#include "src/text_format.h"

namespace host {

namespace {

std::string JsonText(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += FormatText("\\u%04x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<RegisterRow> DescribeCard(const exanic_t *card) {
  RegisterReader read = [card](uint32_t i) { return sim_card::Read(card, i); };
  std::vector<RegisterRow> rows;
  for (uint32_t index : sim_card::WrittenRegisters(card)) {
    const RegisterInfo *info = FindRegister(index);
    if (const KeySlot *slot = SlotOfWord(index)) {
      // Only the last row is compared, so the words of a slot fold into one row when they come one
      // after another.
      if (!rows.empty() && rows.back().first == slot->firstWord) {
        ++rows.back().count;
      } else {
        rows.push_back({slot->firstWord, 1, info->name, "written", ""});
      }
      // Written anew for each word, so that the text keeps up with the count.
      rows.back().meaning = std::to_string(rows.back().count) + " key words of the " + slot->name +
                            " slot written (values not shown)";
      continue;
    }
    uint32_t value = read(index);
    // A register without an entry in the map is still listed, with an empty name that the table
    // shows as "-".
    rows.push_back({index, 1, info != nullptr ? info->name : "", FormatText("0x%08x", value),
                    RegisterMeaning(index, value, read)});
  }
  return rows;
}

std::string FormatTable(const Report &report) {
  std::string text = "dce_key_init returned " + std::to_string(report.result) + "\n";
  text += "key file: " + report.keyFile + "\n";
  text += "library:  " + report.library + "\n\n";
  char line[256];
  std::snprintf(line, sizeof line, "%-9s %-22s %-10s %s\n", "register", "name", "value", "meaning");
  text += line;
  for (const RegisterRow &row : report.rows) {
    // A row with first 10 and count 4 is shown as "10-13".
    std::string index = row.count > 1 ? FormatText("%u-%u", row.first, row.first + row.count - 1)
                                      : std::to_string(row.first);
    // Cuts a row that is longer than the buffer, which can cost it the end of its meaning and its
    // line break.
    std::snprintf(line, sizeof line, "%-9s %-22s %-10s %s\n", index.c_str(),
                  row.name.empty() ? "-" : row.name.c_str(), row.value.c_str(), row.meaning.c_str());
    text += line;
  }
  if (report.rows.empty()) text += "(no register was written)\n";
  return text;
}

std::string FormatJson(const Report &report) {
  std::string text = "{\n  \"result\": " + std::to_string(report.result) +
                     ",\n  \"key_file\": " + JsonText(report.keyFile) +
                     ",\n  \"library\": " + JsonText(report.library) + ",\n  \"registers\": [";
  for (std::size_t i = 0; i < report.rows.size(); ++i) {
    const RegisterRow &row = report.rows[i];
    // The comma goes before each row but the first, so none is left after the last.
    text += i == 0 ? "\n" : ",\n";
    text += "    {\"index\": " + std::to_string(row.first) + ", \"count\": " + std::to_string(row.count) +
            ", \"name\": " + JsonText(row.name) + ", \"value\": " + JsonText(row.value) +
            ", \"meaning\": " + JsonText(row.meaning) + "}";
  }
  // Without rows the bracket closes at once, giving "[]".
  text += report.rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return text;
}

}  // namespace host
