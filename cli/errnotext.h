// The system's text for an errno value, as the command line's messages
// give it.
#pragma once

#include <cstring>
#include <string>

inline std::string ErrnoText(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }
