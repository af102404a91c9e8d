// The message of the line that opens every load, "exanic dce version is
// <build date> <build time> V<release>.", written by the loader and read
// back by the operator's tool.
#pragma once

#include <string>

// Its format, with the version text (kDceKeyVersion) as the one argument.
#define DCE_KEY_VERSION_MESSAGE "exanic dce version is %s."

// Reads such a message back: the version text ("Nov  6 2025 09:30:05
// V1.1.1.0") and the build date and time before its release. False for any
// other message.
bool ParseVersionMessage(const std::string &message, std::string *version, std::string *built);
