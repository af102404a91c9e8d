/*
 * Checks the encoders and the well-formedness rules for MAC, IPv4, group, port and log-level texts
 * against tables of input and expected result. The encoders are expected to yield whatever was
 * parsed before a fault, while the IsWellFormed functions and IsDecimalInRange must refuse a
 * faulty text outright. A text may therefore encode to a value and still count as malformed.
 */
#include "src/contract/address_text.h"

#include <gtest/gtest.h>

#include "src/contract/config_settings.h"

using dce_key::contract::EncodeGroup;
using dce_key::contract::EncodeIpv4;
using dce_key::contract::EncodeMac;
using dce_key::contract::GroupAddress;
using dce_key::contract::IsDecimalInRange;
using dce_key::contract::IsWellFormedGroup;
using dce_key::contract::IsWellFormedIpv4;
using dce_key::contract::IsWellFormedLogLevel;
using dce_key::contract::IsWellFormedMac;
using dce_key::contract::IsWellFormedPort;
using dce_key::contract::MacWords;

TEST(AddressText, MacEncoding) {
  // low holds the first four bytes with the first one on top, and high holds the last two in its
  // upper half: 01:00:5e:08:08:08 gives 0x01005E08 and 0x08080000.
  const struct {
    const char *text;
    uint32_t low, high;
  } cases[] = {
      {"01:00:5e:08:08:08", 0x01005E08, 0x08080000},
      {"01:00:5E:08:08:08", 0x01005E08, 0x08080000},
      {"AA:bb:Cc:dD:ee:FF", 0xAABBCCDD, 0xEEFF0000},
      {"", 0, 0},
      {"01:00:5e", 0x01005E00, 0},                    // cut short: the rest stays 0
      {"01-00-5e-08-08-08", 0x01000000, 0},           // another separator stops at once
      {"01:-1:5e:08:08:08", 0xFFFF5E08, 0x08080000},  // "-1" sets the bits above it too
      {"01:0g:5e:08:08:08", 0x01000000, 0},           // '0' parsed, 'g' stops
      {"001:00:5e:08:08:08", 0, 0},                   // "%02x" reads "00"; the third digit is no ':'
  };
  for (const auto &c : cases) {
    MacWords words = EncodeMac(c.text);
    // EXPECT lets the loop go on after a mismatch, and the streamed text names the row that
    // failed.
    EXPECT_EQ(words.low, c.low) << c.text;
    EXPECT_EQ(words.high, c.high) << c.text;
  }
}

TEST(AddressText, Ipv4AndGroupEncoding) {
  // The parts are combined by OR and not by addition: 300 << 16 is 0x012C0000, which already
  // contains the bit of 1 << 24, so the row with 300 expects 0x012C0000; a sum would give
  // 0x022C0000.
  const struct {
    const char *text;
    uint32_t ip, port;
  } cases[] = {
      {"239.8.8.8:12581", 0xEF080808, 12581},
      {"239.8.8.9:12581", 0xEF080809, 12581},
      {"239.8.8.8", 0xEF080808, 0},  // no port
      {"239.8.8.8:", 0xEF080808, 0},
      {"", 0, 0},
      {"239.8.x.8:1", 0xEF080000, 0},             // a letter stops the parse
      {"1.300.0.0:5", 1u << 24 | 300u << 16, 5},  // 300 spills into the part above
      {"10.0.0.1:70000", 0x0A000001, 70000},      // port as parsed, not cut
  };
  for (const auto &c : cases) {
    GroupAddress group = EncodeGroup(c.text);
    EXPECT_EQ(group.ip, c.ip) << c.text;
    EXPECT_EQ(group.port, c.port) << c.text;
    // The same text, port included, goes to EncodeIpv4, which must stop after the address and
    // agree with EncodeGroup.
    EXPECT_EQ(EncodeIpv4(c.text), c.ip) << c.text;
  }
}

TEST(AddressText, WellFormedTexts) {
  // No row is true in more than one column: an address with a port is a group and not an IPv4
  // text, and an address without one is the reverse. Port 0 is accepted, and 65535 is the last
  // port that is.
  const struct {
    const char *text;
    bool mac, ipv4, group;
  } cases[] = {
      {"01:00:5e:08:08:08", true, false, false},
      {"01:00:5E:0A:0b:FF", true, false, false},
      {"01:00:5e:08:08", false, false, false},
      {"01-00-5e-08-08-08", false, false, false},
      {"01:00:5e:08:08:8", false, false, false},
      {"01:00:5e:08:08:088", false, false, false},
      {"239.8.8.8", false, true, false},
      {"0.0.0.0", false, true, false},
      {"255.255.255.255", false, true, false},
      {"256.1.1.1", false, false, false},
      {"1.2.3", false, false, false},
      {"1.2.3.4.5", false, false, false},
      {"1.2.3.-4", false, false, false},
      {" 1.2.3.4", false, false, false},
      {"239.8.8.8:12581", false, false, true},
      {"239.8.8.8:0", false, false, true},
      {"239.8.8.8:65535", false, false, true},
      {"239.8.8.8:65536", false, false, false},
      {"239.8.8.8:", false, false, false},
      {"239.8.8.8:12a", false, false, false},
      {"239.8.300.8:1", false, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(IsWellFormedMac(c.text), c.mac) << c.text;
    EXPECT_EQ(IsWellFormedIpv4(c.text), c.ipv4) << c.text;
    EXPECT_EQ(IsWellFormedGroup(c.text), c.group) << c.text;
  }
}

TEST(AddressText, DecimalInRange) {
  // Both bounds belong to the range. "+5" is refused for its sign although 5 would fit, and the
  // row of twenty digits exceeds even a long long, so it must be refused and not wrapped into the
  // range.
  const struct {
    const char *text;
    long long low, high;
    bool inRange;
  } cases[] = {
      {"0", 0, 65535, true},
      {"65535", 0, 65535, true},
      {"65536", 0, 65535, false},
      {"-1", 0, 65535, false},
      {"-2147483648", INT32_MIN, INT32_MAX, true},
      {"2147483648", INT32_MIN, INT32_MAX, false},
      {"", 0, 65535, false},
      {"-", INT32_MIN, INT32_MAX, false},
      {"12abc", 0, 65535, false},
      {"+5", 0, 65535, false},
      {"99999999999999999999", 0, 65535, false},
  };
  for (const auto &c : cases) EXPECT_EQ(IsDecimalInRange(c.text, c.low, c.high), c.inRange) << c.text;
}

TEST(AddressText, PortAndLogLevelRules) {
  // A port runs from 0 to 65535, a log level over the whole signed 32-bit range: 2147483647 passes
  // as a level and 2147483648 does not. Both take plain decimal only, so hexadecimal, a leading
  // blank and trailing letters fail in both columns.
  const struct {
    const char *text;
    bool port, logLevel;
  } cases[] = {
      {"0", true, true},
      {"65535", true, true},
      {"65536", false, true},
      {"-1", false, true},  // a mask may set every bit
      {"2147483647", false, true},
      {"-2147483648", false, true},
      {"2147483648", false, false},
      {"-2147483649", false, false},
      {"15x", false, false},
      {"0x0f", false, false},
      {" 15", false, false},
      {"", false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(IsWellFormedPort(c.text), c.port) << c.text;
    EXPECT_EQ(IsWellFormedLogLevel(c.text), c.logLevel) << c.text;
  }
}
