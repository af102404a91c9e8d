#pragma once

// Where this header's own code is, as a log line's position field would
// name it.
inline const char *HeaderPosition() { return __FILE__; }
