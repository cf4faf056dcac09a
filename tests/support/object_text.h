// The listing text an object's or library's candidates stand for, as
// DUMPBIN /HEADERS prints them: per object, its file header's line and
// machine line, then a COMDAT line per symbol of code (a C++ name in
// parentheses, a C name bare). The suites and the fuzzers hold what the
// lookups find among an object's candidates against what they find in this
// text, and check the reader's candidates through it.
#pragma once

#include "protoconv/symbolsource.h"

#include <cstdio>
#include <string>

inline std::string ObjectTextForm(const SymbolSource &source) {
    std::string text;
    size_t c = 0;
    for (size_t unit = 0; unit < source.units.size(); ++unit) {
        const uint16_t machine = source.units[unit].machine;
        char line[64];
        std::snprintf(line, sizeof line, "%16X machine (%s)\r\n", machine, machine == 0x14C ? "x86" : "x64");
        text.append("FILE HEADER VALUES\r\n").append(line);
        for (; c < source.candidates.size() && source.candidates[c].nUnit == unit; ++c) {
            const SymbolCandidateOf &candidate = source.candidates[c];
            if (candidate.kind != SYMBOL_CODE)
                continue;
            const bool decorated = !candidate.name.empty() && candidate.name[0] == '?';
            text.append("         COMDAT; sym= ").append(decorated ? "(" : "");
            text.append(candidate.name).append(decorated ? ")" : "").append("\r\n");
        }
    }
    return text;
}
