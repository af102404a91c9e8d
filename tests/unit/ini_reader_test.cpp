#include <sys/stat.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "public/config/IniReader.h"
#include "tests/support/test_files.h"

using Quor_R12::CIniReader;
using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

constexpr const char *kMissing = "<missing>";

struct LookupCase {
  const char *file;
  const char *section;
  const char *key;
  const char *expected;  // kMissing: the default comes back
};

// A read of one type: its section, key and default, and what comes back.
// Every value here is exact as a long double, the float and double ones too.
enum class Type { kInt32, kUInt16, kUInt32, kInt64, kFloat, kDouble };
const char *const kTypeNames[] = {"ReadInt32", "ReadUInt16", "ReadUInt32", "ReadInt64", "ReadFloat", "ReadDouble"};

struct TypedCase {
  Type type;
  const char *section;
  const char *key;
  long double fallback;
  long double expected;
};

long double TypedRead(CIniReader &r, const TypedCase &c) {
  switch (c.type) {
    case Type::kInt32: return r.ReadInt32(c.section, c.key, static_cast<int32_t>(c.fallback));
    case Type::kUInt16: return r.ReadUInt16(c.section, c.key, static_cast<uint16_t>(c.fallback));
    case Type::kUInt32: return r.ReadUInt32(c.section, c.key, static_cast<uint32_t>(c.fallback));
    case Type::kInt64: return r.ReadInt64(c.section, c.key, static_cast<int64_t>(c.fallback));
    case Type::kFloat: return r.ReadFloat(c.section, c.key, static_cast<float>(c.fallback));
    case Type::kDouble: return r.ReadDouble(c.section, c.key, static_cast<double>(c.fallback));
  }
  return 0;
}

std::string Lookup(const std::string &text, const char *section, const char *key) {
  ScratchDir dir;
  WriteFile(dir / "t.ini", text);
  CIniReader reader;
  EXPECT_TRUE(reader.ReadConfig(dir / "t.ini"));
  return reader.ReadString(section, key, kMissing);
}

}  // namespace

TEST(IniReader, LineRules) {
  const LookupCase cases[] = {
      {"[config]\nlog_level=8\n", "config", "log_level", "8"},
      {"   [config]\nk=v\n", "config", "k", "v"},                           // blanks before a header
      {"[config]\nlog_level = 8   # eight\n", "config", "log_level", "8"},  // trailing comment
      {"[config]\n# k=v\n", "config", "# k", kMissing},                     // comment line
      {"[config]\n   # k=v\n", "config", "# k", kMissing},                  // indented comment
      {"[config]\n   # k=v\n", "config", "", kMissing},
      {"[config]\njust text\n", "config", "just text", kMissing},  // no '='
      {"[config]\n=v\n", "config", "", kMissing},                  // empty key
      {"[config]\nDSTMAC=\n", "config", "DSTMAC", ""},             // empty value is stored
      {"[config]\nurl=a=b\n", "config", "url", "a=b"},             // first '=' splits
      {"[config]\nk=[x]\n", "config", "k", kMissing},              // brackets make a header
      {"[config]\nk=[x]\nj=1\n", "x", "j", "1"},
      {"[config]\nk=1\nk=2\n", "config", "k", "2"},       // later line wins
      {"[config]\r\nk=v\r\n", "config", "k", "v"},        // CRLF
      {"[config]\nk=v\rj=w\n", "config", "k", "v\rj=w"},  // lone CR ends nothing
      {"[config]\n;k=v\n", "config", ";k", "v"},          // ';' is ordinary
      {"[ config ]\nk=v\n", " config ", "k", "v"},        // names keep blanks
      {"[ config ]\nk=v\n", "config", "k", kMissing},
      {"[config]\nk=v\n", "Config", "k", kMissing},  // case-sensitive
      {"[config]\nK=v\n", "config", "k", kMissing},
      {"[config]\n\tk\t=\t v \t\n", "config", "k", "v"},  // tabs trimmed
      {"[config]\nk=v # c [x]\n", "x", "", kMissing},     // header via comment
      {"[config]\nk=v # c [x]\nj=1\n", "x", "j", "1"},
      {"[config]\nk=v", "config", "k", "v"},  // no final newline
      {"[config]\nk=v#c\n", "config", "k", "v"},
      // Key lines before the first header belong to section "", all kept.
      {"a=1\nb=2\n[config]\n", "", "a", "1"},
      {"a=1\nb=2\n[config]\n", "", "b", "2"},
      // A repeated header continues its section.
      {"[config]\na=1\n[other]\nb=2\n[config]\nc=3\n", "config", "a", "1"},
      {"[config]\na=1\n[other]\nb=2\n[config]\nc=3\n", "config", "c", "3"},
      {"[config]\na=1\n[other]\nb=2\n[config]\na=4\n", "config", "a", "4"},
      {"[config]\na=1\n[other]\nb=2\n[config]\nc=3\n", "config", "b", kMissing},
      // A line whose first ']' precedes its first '[' is ignored.
      {"[config]\n]x[=1\nk=v\n", "config", "k", "v"},
      {"[config]\n]x[=1\n", "config", "]x", kMissing},
      {"[config]\n]x[y]\nk=v\n", "config", "k", "v"},
  };
  for (const LookupCase &c : cases) {
    EXPECT_EQ(Lookup(c.file, c.section, c.key), c.expected)
        << "file " << ::testing::PrintToString(std::string(c.file)) << " [" << c.section << "] " << c.key;
  }
}

// A line that would set a key, but whose brackets make it a header (or a
// line to ignore), is remembered with its number; so is nothing else.
TEST(IniReader, SettingsLostToBracketsAreRemembered) {
  const struct {
    const char *file;
    std::vector<std::pair<std::size_t, std::string>> lost;
  } cases[] = {
      {"[config]\nSRCPORT=5000 # source port [udp]\n", {{2, "SRCPORT"}}},
      {"[config]\n log_level = 1 # [errors]\nk=v\n", {{2, "log_level"}}},
      {"k=1]x[\n[config]\nurl=a]b[c\n", {{1, "k"}, {3, "url"}}},  // ']' first: ignored, still lost
      {"k=[x]\n", {{1, "k"}}},
      {"[a=b]\n[config]\n", {}},             // '=' inside the brackets: a header, nothing lost
      {"[config] # k=1\n[x # y] =1\n", {}},  // after ']': in a comment, or an empty key
      // After a header's ']': lost.
      {"[config] DSTIP=1.2.3.4\n[config]k=1\n[extra] j=2 # [x]\n=1 [x] i=3\n",
       {{1, "DSTIP"}, {2, "k"}, {3, "j"}, {4, "i"}}},
      {"x # note = [y]\n", {}},                   // the '=' is in the comment
      {"#k=v [x]\n=v [x]\n", {}},                 // a comment line; an empty key
      {"[config]\r\nk=1 # [x]\r\n", {{2, "k"}}},  // CR LF
      {"[config]\rk=1 # [x]\r", {}},              // CR alone: one header line
      {"[config]\nk=v\n", {}},
  };
  for (const auto &c : cases) {
    CIniReader reader;
    reader.ReadConfigText(c.file);
    std::vector<std::pair<std::size_t, std::string>> lost;
    for (const auto &l : reader.LostSettings()) lost.emplace_back(l.line, l.key);
    EXPECT_EQ(lost, c.lost) << ::testing::PrintToString(std::string(c.file));
  }
  CIniReader reader;
  reader.ReadConfigText("[config]\nb=1\nB=2\na=3\n[other]\nc=4\n");
  EXPECT_EQ(reader.KeysOf("config"), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_TRUE(reader.KeysOf("missing").empty());
}

TEST(IniReader, MissingFileAndDirectoryAreFalseEmptyFileIsTrue) {
  ScratchDir dir;
  CIniReader reader;
  EXPECT_FALSE(reader.ReadConfig(dir / "none.ini"));
  mkdir((dir / "d.ini").c_str(), 0755);
  EXPECT_FALSE(reader.ReadConfig(dir / "d.ini"));
  WriteFile(dir / "empty.ini", "");
  EXPECT_TRUE(reader.ReadConfig(dir / "empty.ini"));
  EXPECT_EQ(reader.ReadString("config", "k", "dflt"), "dflt");
}

TEST(IniReader, ReadingAgainReplacesTheContent) {
  ScratchDir dir;
  WriteFile(dir / "a.ini", "[config]\na=1\n");
  WriteFile(dir / "b.ini", "[config]\nb=2\n");
  CIniReader reader;
  reader.ReadConfig(dir / "a.ini");
  reader.ReadConfig(dir / "b.ini");
  EXPECT_EQ(reader.ReadString("config", "a", "gone"), "gone");
  EXPECT_FALSE(reader.ReadConfig(dir / "none.ini"));
  EXPECT_EQ(reader.ReadString("config", "b", "gone"), "gone");
}

TEST(IniReader, TypedReads) {
  ScratchDir dir;
  WriteFile(dir / "t.ini",
            "[n]\nplain=42\nneg=-7\njunk=12abc\nletters=abc\nempty=\nbig=65536\nbig1=65537\n"
            "huge=4294967297\nfloat=2.5\nwide=9000000000\nminus1=-1\n");
  CIniReader r;
  ASSERT_TRUE(r.ReadConfig(dir / "t.ini"));
  const TypedCase cases[] = {
      {Type::kInt32, "n", "plain", 15, 42},
      {Type::kInt32, "n", "neg", 15, -7},
      {Type::kInt32, "n", "junk", 15, 12},
      {Type::kInt32, "n", "letters", 15, 0},
      {Type::kInt32, "n", "empty", 15, 0},
      {Type::kInt32, "n", "absent", 15, 15},
      {Type::kInt32, "none", "plain", 15, 15},
      {Type::kUInt16, "n", "big", 9, 0},
      {Type::kUInt16, "n", "big1", 9, 1},
      {Type::kUInt16, "n", "minus1", 9, 65535},
      {Type::kUInt16, "n", "absent", 9, 9},
      {Type::kUInt32, "n", "huge", 9, 1},
      {Type::kUInt32, "n", "minus1", 9, 4294967295},
      {Type::kInt64, "n", "wide", 9, 9000000000},
      {Type::kFloat, "n", "float", 1.0, 2.5},
      {Type::kDouble, "n", "float", 1.0, 2.5},
      {Type::kDouble, "n", "absent", 1.5, 1.5},
  };
  for (const TypedCase &c : cases) {
    EXPECT_EQ(TypedRead(r, c), c.expected)
        << kTypeNames[static_cast<int>(c.type)] << " [" << c.section << "] " << c.key;
  }
}
