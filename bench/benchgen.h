// Deterministic, seeded inputs at library scale: a DUMPBIN /HEADERS listing of
// a static library (archive members, section headers, COMDAT lines with
// Microsoft decorated names) and an include file of PROTO lines, a chosen
// share of which name functions of that listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace benchgen {

// Small, fast, and the same stream on every platform and compiler (the
// standard distributions are not).
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
    // True with probability percent / 100.
    bool Chance(uint32_t percent) { return Below(100) < percent; }

private:
    uint64_t state_;
};

struct ListingShape {
    uint64_t seed = 1;
    uint32_t sections = 100000;
    // When nonzero, sections are added until the text holds at least this many
    // bytes (sections is then a lower bound).
    uint64_t minBytes = 0;
};

struct Listing {
    std::string text;  // CR LF lines
    uint32_t sections = 0;
    uint32_t lines = 0;
    uint32_t comdatLines = 0;
    // Names of global free C++ functions, each with the section number (in
    // listing order, from 0) of its first COMDAT line: what a prototype finds.
    struct Found {
        std::string name;
        uint32_t section;
    };
    std::vector<Found> findable;
    // Words that occur in the listing's COMDAT lines without being the
    // name-only undecoration of any of them: class and namespace names, member
    // function names, C symbols, case variants and prefixes of findable names.
    std::vector<std::string> nearMisses;
};

Listing GenerateListing(const ListingShape &shape);

struct IncludeShape {
    uint64_t seed = 2;
    uint32_t prototypes = 10000;
    uint32_t foundPercent = 50;
    // Of the found prototypes, the share whose symbol lies in the last tenth
    // of the listing (the worst case for a scan from the top).
    uint32_t nearEndPercent = 30;
    // Lines that are not prototypes (comments, equates, structures, blank
    // lines), added between the prototypes.
    uint32_t otherLines = 0;
};

// Prototype lines in varied styles; found names come from listing.findable,
// the others from listing.nearMisses and from names the listing never uses.
std::string GenerateInclude(const Listing &listing, const IncludeShape &shape);

// A static library of x86 COFF objects (with its "/" and "//" members) of at
// least minBytes: each member has code sections, some COMDAT, data sections
// and a symbol table of external and static functions, data and section
// symbols, with long Microsoft decorated names in the string table.
std::string GenerateArchive(uint64_t seed, uint64_t minBytes);

// Counts CR LF pairs, for printing sizes.
uint32_t CountLines(const std::string &text);

}  // namespace benchgen
