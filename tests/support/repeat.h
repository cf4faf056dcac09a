// Large inputs built from a repeated piece: long lines, many lines.
#pragma once

#include <cstddef>
#include <string>

inline std::string Repeat(const std::string &s, size_t times) {
    std::string out;
    out.reserve(s.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += s;
    return out;
}
