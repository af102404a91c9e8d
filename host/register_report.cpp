#include "host/register_report.h"

#include <cstdarg>
#include <cstdio>

#include "card_sim/sim_card.h"
#include "src/common.h"

namespace host {

namespace {

struct KnownRegister {
  uint32_t index;
  const char *name;
};

const KnownRegister kMap[] = {
    {A_DCE_KEY_MODE, "A_DCE_KEY_MODE"},
    {B_DCE_KEY_MODE, "B_DCE_KEY_MODE"},
    {DCE_KEY_DECODE_SWITCH, "DCE_KEY_DECODE_SWITCH"},
    {DCE_PORT_KEY_ENABLE, "DCE_PORT_KEY_ENABLE"},
    {DCE_KEY_NEXT_SEQ_NO, "DCE_KEY_NEXT_SEQ_NO"},
    {L2_NET_DST_MAC_LOW, "L2_NET_DST_MAC_LOW"},
    {L2_NET_DST_MAC_HIGH, "L2_NET_DST_MAC_HIGH"},
    {L2_NET_DST_IP_LOW, "L2_NET_DST_IP_LOW"},
    {L2_NET_DST_IP_HIGH, "L2_NET_DST_IP_HIGH"},
    {L2_NET_DST_PORT_LOW, "L2_NET_DST_PORT_LOW"},
    {L2_NET_DST_PORT_HIGH, "L2_NET_DST_PORT_HIGH"},
    {L2_NET_SRC_MAC_LOW, "L2_NET_SRC_MAC_LOW"},
    {L2_NET_SRC_MAC_HIGH, "L2_NET_SRC_MAC_HIGH"},
    {L2_NET_SRC_IP_LOW, "L2_NET_SRC_IP_LOW"},
    {L2_NET_SRC_IP_HIGH, "L2_NET_SRC_IP_HIGH"},
    {L2_NET_SRC_PORT_LOW, "L2_NET_SRC_PORT_LOW"},
    {L2_NET_SRC_PORT_HIGH, "L2_NET_SRC_PORT_HIGH"},
    {LEVEL2_MULTI_IP_A, "LEVEL2_MULTI_IP_A"},
    {LEVEL2_MULTI_IP_B, "LEVEL2_MULTI_IP_B"},
    {LEVEL2_MULTI_PORT_A, "LEVEL2_MULTI_PORT_A"},
    {LEVEL2_MULTI_PORT_B, "LEVEL2_MULTI_PORT_B"},
};

__attribute__((format(printf, 1, 2))) std::string Format(const char *format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string Ipv4(uint32_t v) { return Format("%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255); }

std::string Mac(uint32_t low, uint32_t high) {
  char text[32];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", low >> 24, (low >> 16) & 255,
                (low >> 8) & 255, low & 255, high >> 24, (high >> 16) & 255);
  return text;
}

std::string EnableBits(uint32_t v) {
  const char *names[] = {"A slot, port 0", "B slot, port 0", "A slot, other port", "B slot, other port"};
  std::string text;
  for (int bit = 0; bit < 4; ++bit) {
    if ((v & (1u << bit)) != 0) text += (text.empty() ? "" : "; ") + std::string(names[bit]);
  }
  if ((v & ~15u) != 0) text += (text.empty() ? "" : "; ") + Format("unknown bits 0x%x", v & ~15u);
  return text.empty() ? "no key enabled" : text;
}

std::string Meaning(const exanic_t *card, uint32_t index, uint32_t v) {
  auto read = [card](uint32_t i) { return sim_card::Read(card, i); };
  switch (index) {
    case A_DCE_KEY_MODE: return Format("method code %u of the A slot", v);
    case B_DCE_KEY_MODE: return Format("method code %u of the B slot", v);
    case DCE_KEY_DECODE_SWITCH: return v == 1 ? "decoding on" : v == 0 ? "decoding off" : Format("unknown value %u", v);
    case DCE_PORT_KEY_ENABLE: return EnableBits(v);
    case DCE_KEY_NEXT_SEQ_NO: return Format("next sequence number %u", v);
    case L2_NET_DST_MAC_LOW: return "destination MAC " + Mac(v, read(L2_NET_DST_MAC_HIGH));
    case L2_NET_SRC_MAC_LOW: return "source MAC " + Mac(v, read(L2_NET_SRC_MAC_HIGH));
    case L2_NET_DST_MAC_HIGH:
    case L2_NET_SRC_MAC_HIGH: return "last two bytes of the MAC above";
    case L2_NET_DST_IP_LOW: return "destination IPv4 " + Ipv4(v);
    case L2_NET_SRC_IP_LOW: return "source IPv4 " + Ipv4(v);
    case L2_NET_DST_PORT_LOW: return Format("destination UDP port %u", v);
    case L2_NET_SRC_PORT_LOW: return Format("source UDP port %u", v);
    case L2_NET_DST_IP_HIGH:
    case L2_NET_DST_PORT_HIGH:
    case L2_NET_SRC_IP_HIGH:
    case L2_NET_SRC_PORT_HIGH: return v == 0 ? "always 0" : Format("expected 0, holds %u", v);
    case LEVEL2_MULTI_IP_A: return "source A multicast group " + Ipv4(v);
    case LEVEL2_MULTI_IP_B: return "source B multicast group " + Ipv4(v);
    case LEVEL2_MULTI_PORT_A: return Format("source A multicast port %u", v);
    case LEVEL2_MULTI_PORT_B: return Format("source B multicast port %u", v);
    default: return "not in the register map";
  }
}

const char *NameOf(uint32_t index) {
  for (const KnownRegister &r : kMap) {
    if (r.index == index) return r.name;
  }
  return "";
}

std::string JsonText(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += Format("\\u%04x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<RegisterRow> DescribeCard(const exanic_t *card) {
  std::vector<RegisterRow> rows;
  for (uint32_t index : sim_card::WrittenRegisters(card)) {
    bool slotA = index >= A_DCE_KEY_START && index < A_DCE_KEY_START + DCE_KEY_LEN;
    bool slotB = index >= B_DCE_KEY_START && index < B_DCE_KEY_START + DCE_KEY_LEN;
    if (slotA || slotB) {
      uint32_t first = slotA ? A_DCE_KEY_START : B_DCE_KEY_START;
      if (!rows.empty() && rows.back().first == first) {
        ++rows.back().count;
      } else {
        rows.push_back({first, 1, slotA ? "A_DCE_KEY_START" : "B_DCE_KEY_START", "written", ""});
      }
      rows.back().meaning = std::to_string(rows.back().count) + " key words of the " +
                            (slotA ? "A" : "B") + " slot written (values not shown)";
      continue;
    }
    uint32_t value = sim_card::Read(card, index);
    rows.push_back({index, 1, NameOf(index), Format("0x%08x", value), Meaning(card, index, value)});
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
    std::string index = row.count > 1 ? Format("%u-%u", row.first, row.first + row.count - 1)
                                      : std::to_string(row.first);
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
    text += i == 0 ? "\n" : ",\n";
    text += "    {\"index\": " + std::to_string(row.first) + ", \"count\": " + std::to_string(row.count) +
            ", \"name\": " + JsonText(row.name) + ", \"value\": " + JsonText(row.value) +
            ", \"meaning\": " + JsonText(row.meaning) + "}";
  }
  text += report.rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return text;
}

}  // namespace host
