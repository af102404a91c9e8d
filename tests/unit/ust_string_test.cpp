#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "include/DateType.h"

using Quor_R12::CUstCharArray;

TEST(CharBuffer, StartsEmptyAndHoldsShortText) {
  CUstCharArray<256> text;
  EXPECT_STREQ(text.c_str(), "");
  text.UnSafeCopyFrom("239.8.8.8:12581");
  EXPECT_STREQ(text.c_str(), "239.8.8.8:12581");
  text.UnSafeCopyFrom(nullptr);
  EXPECT_STREQ(text.c_str(), "");
}

TEST(CharBuffer, CutsLongTextTo255Characters) {
  for (std::size_t length : {254u, 255u, 256u, 300u}) {
    Quor_R12::CMACType text;
    text.UnSafeCopyFrom(std::string(length, 'x').c_str());
    EXPECT_EQ(std::strlen(text.c_str()), std::min<std::size_t>(length, 255)) << length;
  }
}

TEST(CharBuffer, NeverReadsPastTheSourceTerminator) {
  // A short string at the very end of an allocation: a copy of 256 bytes
  // would read beyond it (the address sanitizer build catches that).
  auto *source = new char[4];
  std::memcpy(source, "abc", 4);
  CUstCharArray<256> text;
  text.UnSafeCopyFrom("a longer previous value");
  text.UnSafeCopyFrom(source);
  EXPECT_STREQ(text.c_str(), "abc");
  EXPECT_EQ(text.c_str()[4], '\0');  // no remains of the previous value
  delete[] source;
}
