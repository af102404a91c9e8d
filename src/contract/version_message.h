// The message of the line that opens every load, "exanic dce version is
// <build date> <build time> V<release>.", written by the loader and read
// back by the operator's tool.
#pragma once

// Its format, with the version text (kDceKeyVersion) as the one argument.
#define DCE_KEY_VERSION_MESSAGE "exanic dce version is %s."
