#include "src/readers/version_message.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "src/fpga_dce_key.h"

using dce_key::loader::kDceKeyVersion;
using dce_key::readers::ParseVersionMessage;

// The version line's message as the loader writes it reads back as the
// version text it was given, and its build date and time.
TEST(VersionMessage, ParseUndoesTheLoadersFormat) {
  for (const std::string &version : {std::string(kDceKeyVersion), std::string("Nov  6 2025 09:30:05 V1.1.1.0"),
                                     std::string("Jan 15 2030 00:00:00 V12.0")}) {
    char message[256];
    std::snprintf(message, sizeof message, DCE_KEY_VERSION_MESSAGE, version.c_str());
    std::string parsed, built;
    ASSERT_TRUE(ParseVersionMessage(message, &parsed, &built)) << message;
    EXPECT_EQ(parsed, version);
    EXPECT_EQ(built + " V" + version.substr(version.rfind(" V") + 2), version);
  }
  for (const char *other : {"exanic dce version is Nov  6 2025 09:30:05 V1.1.1.0", "exanic dce version is V1.1.",
                            "exanic dce version is Nov  6 2025 09:30:05 V.", "exanic dce version is Nov  6 2025 1.1.",
                            "exanic dce version is Nov  6 2025 V1.1a.", "exanic dce version is Nov  6 2025 09:30 V1.1.",
                            "Successfully loaded A_dce_key: key_mode=1, meth=3", ""}) {
    std::string parsed, built;
    EXPECT_FALSE(ParseVersionMessage(other, &parsed, &built)) << other;
  }
}
