// Clearing what a call leaves in the registers of the thread that made it.
#pragma once

namespace dce_key::loader {

// Zeroes every vector register and each general register that a function
// may leave as it likes (all but the stack and those it must restore): a key
// byte that passed through one must not wait there for the host's next
// lazily bound call, which saves them all on the host's stack.
void ClearScratchRegisters();

}  // namespace dce_key::loader
