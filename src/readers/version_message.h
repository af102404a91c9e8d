// Reading the version line's message back, for the operator's tool.
#pragma once

#include <string>

#include "src/contract/version_message.h"

namespace dce_key::readers {

// The version text alone ("Nov  6 2025 09:30:05 V1.1.1.0"): its build date
// and time, the compiler's, and a release of digits and dots. False for any
// other text.
bool ParseVersionText(const std::string &text, std::string *built);

// Reads such a message back: the version text ("Nov  6 2025 09:30:05
// V1.1.1.0") and the build date and time before its release. False for any
// other message.
bool ParseVersionMessage(const std::string &message, std::string *version, std::string *built);

}  // namespace dce_key::readers
