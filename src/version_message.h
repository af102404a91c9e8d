// The message of the line that opens every load, "exanic dce version is
// <build date> <build time> V<release>.", written by the loader and read
// back by the operator's tool.
#pragma once

#include <string>

// Its format, with the version text (kDceKeyVersion) as the one argument.
#define DCE_KEY_VERSION_MESSAGE "exanic dce version is %s."

// The version text alone ("Nov  6 2025 09:30:05 V1.1.1.0"): its build date
// and time, the compiler's, and a release of digits and dots. False for any
// other text.
bool ParseVersionText(const std::string &text, std::string *built);

// Reads such a message back: the version text ("Nov  6 2025 09:30:05
// V1.1.1.0") and the build date and time before its release. False for any
// other message.
bool ParseVersionMessage(const std::string &message, std::string *version, std::string *built);
