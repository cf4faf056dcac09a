// Bytes as a test message can show them: control and non-ASCII bytes
// escaped, so a stray CR or a wrong code page is visible in a failure.
// Header-only standard C++: the cross-built Wine driver uses it too.
#pragma once

#include <cstdio>
#include <string>

inline std::string Printable(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}
