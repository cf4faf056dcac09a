/*
 * Builds synthetic benchmark input in memory: a text listing of a library in the dumper's format,
 * an assembler include file of prototypes to look up in it, and a binary COFF archive. The listing
 * comes first, because it carries the names a lookup should find and the near misses it should
 * not, and the include generator draws on both. The archive is independent of them. Each generator
 * takes its choices in sequence from one seeded Rng, so adding, dropping or reordering a draw
 * changes what follows for the same seed. The benchmark program reuses data files by name, so
 * files already written keep their old content.
 */
#include "bench/benchgen.h"

#include "platform/winapi.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <unordered_set>

namespace benchgen {
namespace {

// Several callers draw from this table with a literal Below(40), so it must keep at least 40
// entries or they would index past its end.
const char *const kVerbs[] = {"Read",   "Write",  "Get",    "Set",      "Create",  "Destroy", "Open",   "Close",
                              "Parse",  "Render", "Load",   "Save",     "Find",    "Insert",  "Remove", "Update",
                              "Init",   "Reset",  "Copy",   "Move",     "Compute", "Draw",    "Flush",  "Lock",
                              "Unlock", "Map",    "Query",  "Register", "Resolve", "Scan",    "Sort",   "Split",
                              "Merge",  "Encode", "Decode", "Hash",     "Bind",    "Attach",  "Detach", "Emit"};
// As with the verbs, many draws use a literal Below(50), which is the present length of this
// table.
const char *const kNouns[] = {
    "File",   "Buffer",  "Window",  "Texture", "Socket", "Stream", "Header", "Record",  "Table",   "Index",
    "Node",   "Tree",    "Queue",   "Cache",   "Entry",  "Block",  "Page",   "Frame",   "Mesh",    "Shader",
    "Packet", "Channel", "Event",   "Timer",   "Thread", "Mutex",  "Region", "Symbol",  "Section", "Token",
    "Glyph",  "Font",    "Image",   "Pixel",   "Vector", "Matrix", "Color",  "Palette", "Sample",  "Voice",
    "Device", "Driver",  "Context", "Handle",  "Path",   "Range",  "Slot",   "Chunk",   "Layer",   "Scene"};
// The three empty entries out of 16 are weights: they make a name without a suffix more likely
// than one with any single suffix.
const char *const kTails[] = {"",      "",     "",  "Ex",   "W",    "A",     "Internal", "Impl",
                              "Async", "Fast", "2", "List", "Info", "Count", "Size",     "Data"};
const char *const kNamespaces[] = {"gfx", "net", "io", "detail", "util", "core", "audio", "ui"};
// Letters only, so a space is the one character StringLiteral has to escape when it joins these
// words.
const char *const kStringWords[] = {"Hello", "world",  "error", "file",  "not",   "found", "out",
                                    "of",    "memory", "bad",   "index", "value", "at",    "line"};

// A simple type: its code in a decorated name, one or more characters.
struct SimpleType {
    const char *code;
};
// The two-character codes matter as much as the letters: Mangler::Param gives them a
// back-reference slot, while a one-letter code never gets one.
const SimpleType kSimple[] = {{"H"}, {"I"}, {"D"}, {"E"},  {"F"},  {"G"}, {"J"},
                              {"K"}, {"M"}, {"N"}, {"_N"}, {"_J"}, {"_K"}};
const char *const kPointerTo[] = {"PAD", "PBD", "PAX", "PBX", "PAH", "PBH", "PAK", "AAH", "ABH", "PAE"};

// Right-aligned in eight columns and padded with spaces, as the listing's value columns need: 0x2F
// gives six spaces and then 2F.
std::string Hex8(uint32_t value) {
    char buf[16];
    snprintf(buf, sizeof buf, "%8X", value);
    return buf;
}

std::string HexPadded(uint32_t value) {
    char buf[16];
    snprintf(buf, sizeof buf, "%08X", value);
    return buf;
}

// Formats in UTC through gmtime_r, so the text does not depend on the time zone of the machine. %e
// pads a one-digit day with a space, which keeps the width constant.
std::string DateText(uint32_t stamp) {
    time_t t = stamp;
    struct tm parts;
    gmtime_r(&t, &parts);
    char buf[64];
    strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &parts);
    return buf;
}

// Encodes n (at least 1) as the decorated names' numbers do.
std::string EncodeNumber(uint32_t n) {
    // 1 to 10 take a single digit that is one less than the value: 1 gives "0" and 10 gives "9".
    // They have no "@" terminator.
    if (n >= 1 && n <= 10)
        return std::string(1, static_cast<char>('0' + n - 1));
    // Larger values are written as hex digits, most significant first, with A to P standing for 0
    // to 15 and "@" closing the number: 12 is hex C and gives "M@", 17 is hex 11 and gives "BB@".
    std::string hex;
    for (; n != 0; n >>= 4)
        hex.insert(hex.begin(), static_cast<char>('A' + (n & 15)));
    return hex + "@";
}

// Builds one decorated name, keeping the two back-reference tables of the
// Microsoft scheme: name fragments, and parameter types longer than one
// character.
class Mangler {
public:
    // Writes a name fragment, or the digit of its slot if the same fragment was written before.
    // The first use is closed with "@"; a digit needs no terminator.
    void Name(const std::string &fragment) {
        for (size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == fragment) {
                out_ += static_cast<char>('0' + i);
                return;
            }
        // A back-reference is one decimal digit, so there are ten slots. Later fragments are
        // written in full each time they occur.
        if (names_.size() < 10)
            names_.push_back(fragment);
        out_ += fragment;
        out_ += '@';
    }
    // A parameter, with key naming the type for the back-reference table
    // and emit writing its code when it is not a repeat.
    template <typename Emit>
    void Param(const std::string &key, Emit emit) {
        for (size_t i = 0; i < params_.size(); ++i)
            if (params_[i] == key) {
                out_ += static_cast<char>('0' + i);
                return;
            }
        // The length before emitting shows afterwards how long the code was. Only codes of two or
        // more characters take a slot, since a digit would save nothing on a single letter. For
        // the types H, _N, _N the result is "H_N0": H takes no slot, so _N has index 0.
        size_t before = out_.size();
        emit(*this);
        if (out_.size() - before > 1 && params_.size() < 10)
            params_.push_back(key);
    }
    // Appends text that must stay out of both tables, such as the operators, access codes and
    // terminators between names and parameters.
    void Raw(const std::string &text) { out_ += text; }
    const std::string &Text() const { return out_; }

private:
    std::string out_;
    std::vector<std::string> names_;
    std::vector<std::string> params_;
};

// Holds the state of one listing while it grows. Run writes the header, adds members until the
// shape is met, then derives the near misses from the names collected on the way. Each name
// builder records what it made in these lists, so the order of calls affects later names.
class ListingWriter {
public:
    ListingWriter(const ListingShape &shape) : shape_(shape), rng_(shape.seed) {}

    Listing Run();

private:
    // Every listing line goes through here, which keeps the line count in step with the CRLF pairs
    // in the text. The text passed in must not contain a line break of its own.
    void Line(const std::string &text) {
        out_.text += text;
        out_.text += "\r\n";
        ++out_.lines;
    }
    std::string NewIdentifier(bool forceUnique);
    std::string NewClassName();
    void Params(Mangler &m, const std::vector<std::string> &classes);
    std::string FreeFunction(std::string &nameOnly, bool &global);
    std::string MemberFunction(const std::string &cls);
    std::string TemplateFunction();
    std::string StringLiteral();
    std::string CSymbol();
    std::string FullText(const std::string &decorated);
    void SectionHeader(uint32_t number, const char *name, uint32_t size, uint32_t relocs, const char *flags,
                       const std::vector<std::string> &flagLines);
    void Member(uint32_t sectionCount);

    ListingShape shape_;
    Rng rng_;
    Listing out_;
    // Simulated position in the library, carried on from member to member. It must not be zero
    // when Member prints it, because stripping the leading zeros from an all-zero text would leave
    // no position for substr.
    uint32_t fileOffset_ = 0x8;
    uint32_t uniqueCounter_ = 0;
    uint32_t stamp_ = 0x6661E3A9;
    std::unordered_set<std::string> used_;      // every identifier handed out
    std::unordered_set<std::string> findable_;  // name-only texts of free functions
    // Classes of all C++ members so far. A later member may pick one again, and parameters refer
    // to them by name.
    std::vector<std::string> classes_;
    // Method names already used, kept for reuse in other classes and as a source of near misses.
    std::vector<std::string> members_;
    std::vector<std::string> cNames_;
    // Global functions go here and namespaced ones in the next list. An overload adds its name
    // again, which raises its chance of being picked for another.
    std::vector<std::string> freeNames_;  // for overloads
    std::vector<std::string> freeNamesInNs_;
};

std::string ListingWriter::NewIdentifier(bool forceUnique) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string name = kVerbs[rng_.Below(sizeof kVerbs / sizeof *kVerbs)];
        name += kNouns[rng_.Below(sizeof kNouns / sizeof *kNouns)];
        if (rng_.Chance(40))
            name += kNouns[rng_.Below(sizeof kNouns / sizeof *kNouns)];
        name += kTails[rng_.Below(sizeof kTails / sizeof *kTails)];
        // Rewrites the name in lower case with an underscore before each capital but the first:
        // "ReadFileEx" becomes "read_file_ex". A digit stays attached, so "ReadFile2" gives
        // "read_file2".
        if (rng_.Chance(15)) {
            // snake_case, as C-style libraries name things
            std::string snake;
            for (char c : name) {
                if (c >= 'A' && c <= 'Z') {
                    if (!snake.empty())
                        snake += '_';
                    snake += static_cast<char>(c - 'A' + 'a');
                } else {
                    snake += c;
                }
            }
            name = snake;
        }
        // With forceUnique the insert both tests and claims the name. Without it the name is
        // returned unrecorded and may occur again, which is enough for a member's file name.
        if (!forceUnique || used_.insert(name).second)
            return name;
    }
    // After four collisions a running number is added, as in "ReadFile17", so the search ends even
    // when a large listing has used up many of the plain combinations.
    std::string name =
        std::string(kVerbs[rng_.Below(40)]) + kNouns[rng_.Below(50)] + std::to_string(++uniqueCounter_);
    used_.insert(name);
    return name;
}

std::string ListingWriter::NewClassName() {
    std::string name = (rng_.Chance(30) ? "C" : "") + std::string(kNouns[rng_.Below(50)]);
    if (rng_.Chance(60))
        name += kNouns[rng_.Below(50)];
    if (rng_.Chance(30))
        name += rng_.Chance(50) ? "Manager" : "Cache";
    // Class names share used_ with the function identifiers. A taken name gets a running number
    // instead of another draw.
    if (!used_.insert(name).second) {
        name += std::to_string(++uniqueCounter_);
        used_.insert(name);
    }
    return name;
}

// Writes the parameter list that ends a function's decorated name. The caller passes its own
// Mangler, so that back-references can reach names already written there.
void ListingWriter::Params(Mangler &m, const std::vector<std::string> &classes) {
    uint32_t count = rng_.Below(5);
    if (count == 0) {
        // X stands for an empty (void) list, which takes no "@" before the final Z. A list with
        // parameters is closed by "@Z" below.
        m.Raw("XZ");
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t kind = rng_.Below(10);
        if (kind < 5) {
            std::string code = kSimple[rng_.Below(sizeof kSimple / sizeof *kSimple)].code;
            m.Param(code, [&](Mangler &mm) { mm.Raw(code); });
        } else if (kind < 8) {
            std::string code = kPointerTo[rng_.Below(sizeof kPointerTo / sizeof *kPointerTo)];
            m.Param(code, [&](Mangler &mm) { mm.Raw(code); });
        } else {
            std::string cls = classes.empty() ? std::string("CPoint") : classes[rng_.Below(classes.size())];
            static const char *const kPrefix[] = {"PAV", "ABV", "AAV", "PBV"};
            std::string prefix = kPrefix[rng_.Below(4)];
            // The prefix is part of the key because a pointer to a class and a reference to it are
            // different types, yet both share the class's name slot. After function Open in slot
            // 0, PAV with CFile gives "PAVCFile@@" and puts CFile in slot 1; ABV with CFile then
            // gives "ABV1@".
            m.Param(prefix + ":" + cls, [&](Mangler &mm) {
                mm.Raw(prefix);
                mm.Name(cls);
                mm.Raw("@");
            });
        }
    }
    m.Raw("@Z");
}

// Builds a free function's decorated name and reports through nameOnly the undecorated name, with
// its namespace if it has one. A cdecl function ReadFile returning void and taking nothing comes
// out as "?ReadFile@@YAXXZ".
std::string ListingWriter::FreeFunction(std::string &nameOnly, bool &global) {
    Mangler m;
    m.Raw("?");
    std::string name;
    // Reusing an earlier global name makes an overload. It may still be put in a namespace below,
    // so a name in freeNamesInNs_ can also be that of a global function.
    if (!freeNames_.empty() && rng_.Chance(6))
        name = freeNames_[rng_.Below(freeNames_.size())];  // an overload
    else
        name = NewIdentifier(true);
    m.Name(name);
    global = !rng_.Chance(20);
    nameOnly = name;
    if (!global) {
        std::string ns = kNamespaces[rng_.Below(sizeof kNamespaces / sizeof *kNamespaces)];
        m.Name(ns);
        nameOnly = ns + "::" + name;
        freeNamesInNs_.push_back(name);
    } else {
        freeNames_.push_back(name);
    }
    m.Raw("@Y");
    // The repeated letters are weights: cdecl (A) three times in six, stdcall (G) twice and
    // fastcall (I) once.
    static const char kConv[] = {'A', 'A', 'A', 'G', 'G', 'I'};
    m.Raw(std::string(1, kConv[rng_.Below(6)]));
    static const char *const kReturn[] = {"X", "H", "X", "_N", "PAX", "I", "N", "PBD"};
    m.Raw(kReturn[rng_.Below(8)]);
    Params(m, classes_);
    return m.Text();
}

// Builds the decorated name of a constructor, a destructor or a method of cls. Method names are
// not claimed in used_, so different classes can share one, as in real code.
std::string ListingWriter::MemberFunction(const std::string &cls) {
    Mangler m;
    uint32_t kind = rng_.Below(10);
    if (kind < 2) {
        // constructor or destructor
        bool ctor = kind == 0;
        m.Raw(ctor ? "??0" : "??1");
        m.Name(cls);
        m.Raw(ctor || rng_.Chance(50) ? "@QAE@" : "@UAE@");
        if (ctor)
            Params(m, classes_);
        else
            m.Raw("XZ");
        return m.Text();
    }
    std::string method;
    if (!members_.empty() && rng_.Chance(40))
        method = members_[rng_.Below(members_.size())];
    else {
        method = std::string(kVerbs[rng_.Below(40)]) + (rng_.Chance(50) ? kNouns[rng_.Below(50)] : "");
        members_.push_back(method);
    }
    m.Raw("?");
    m.Name(method);
    m.Name(cls);
    // Each entry starts with the "@" that closes the class scope. The instance forms carry access,
    // constness and thiscall; the last two are static members, which have no this and so no
    // constness letter.
    static const char *const kAccess[] = {"@QAE", "@QBE", "@AAE", "@IAE", "@UAE", "@UBE", "@SA", "@SG"};
    m.Raw(kAccess[rng_.Below(8)]);
    static const char *const kReturn[] = {"X", "H", "_N", "PAX", "K"};
    m.Raw(kReturn[rng_.Below(5)]);
    Params(m, classes_);
    return m.Text();
}

std::string ListingWriter::TemplateFunction() {
    // ??$name@<args>@@YA... : the template's arguments have their own tables.
    std::string name = rng_.Chance(50)
                           ? (freeNames_.empty() ? std::string("Max") : freeNames_[rng_.Below(freeNames_.size())])
                           : std::string(kVerbs[rng_.Below(40)]);
    static const char *const kArgs[] = {"H", "M", "N", "D", "_K"};
    std::string text = "??$" + name + "@" + kArgs[rng_.Below(5)] + "@@YA";
    static const char *const kReturn[] = {"X", "H", "_N"};
    text += kReturn[rng_.Below(3)];
    // A new Mangler keeps the template's name and argument out of the parameter tables. The class
    // list is empty here, so Params falls back to CPoint for a class parameter.
    Mangler m;
    Params(m, {});
    return text + m.Text();
}

// Builds the decorated name of a string constant from one to five words. The encoded length counts
// the terminating zero: "Hello world" has 11 characters, so 12 is encoded, as "M@".
std::string ListingWriter::StringLiteral() {
    std::string value;
    uint32_t words = 1 + rng_.Below(5);
    for (uint32_t i = 0; i < words; ++i) {
        if (i)
            value += ' ';
        value += kStringWords[rng_.Below(sizeof kStringWords / sizeof *kStringWords)];
    }
    std::string text = "??_C@_0" + EncodeNumber(static_cast<uint32_t>(value.size() + 1));
    // These eight letters fill the place of the checksum. They are random and are not computed
    // from the text.
    for (int i = 0; i < 8; ++i)
        text += static_cast<char>('A' + rng_.Below(16));
    text += '@';
    // A space is written as "?5" and the terminating zero as "?$AA", so "bad file" ends in
    // "bad?5file?$AA@".
    for (char c : value)
        text += c == ' ' ? std::string("?5") : std::string(1, c);
    text += "?$AA@";
    return text;
}

std::string ListingWriter::CSymbol() {
    std::string name = NewIdentifier(true);
    // Lowering letters at random gives mixed spellings. It happens before the name is stored,
    // because a near miss must match the text that appears in the listing.
    for (char &c : name)
        if (c >= 'A' && c <= 'Z' && rng_.Chance(70))
            c = static_cast<char>(c - 'A' + 'a');
    cNames_.push_back(name);
    // The stdcall form of a C name ends in the byte count of its arguments, here 4, 8, 12 or 16.
    // The list above keeps the name without underscore and suffix.
    if (rng_.Chance(40))
        return "_" + name + "@" + std::to_string(4 * (1 + rng_.Below(4)));
    return "_" + name;
}

// Produces the readable form printed in quotes beside the decorated name. It also checks the
// builders above: a name that does not undecorate stops the generation instead of producing a
// misleading listing.
std::string ListingWriter::FullText(const std::string &decorated) {
    char buf[2048];
    DWORD n = UnDecorateSymbolName(decorated.c_str(), buf, sizeof buf, UNDNAME_COMPLETE);
    if (n == 0)
        throw std::runtime_error("generated a decorated name that does not undecorate: " + decorated);
    return std::string(buf, n);
}

// Writes one section header and moves the simulated file position past the section's data and
// relocations. The section count rises at the end, so during the call and before it the count is
// the zero-based index of this section.
void ListingWriter::SectionHeader(uint32_t number, const char *name, uint32_t size, uint32_t relocs,
                                  const char *flags, const std::vector<std::string> &flagLines) {
    Line("SECTION HEADER #" + Hex8(number).substr(Hex8(number).find_first_not_of(' ')));
    char nameField[16];
    snprintf(nameField, sizeof nameField, "%8s", name);
    Line(std::string(nameField) + " name");
    Line("       0 physical address");
    Line("       0 virtual address");
    Line(Hex8(size) + " size of raw data");
    bool bss = strcmp(name, ".bss") == 0;
    // A .bss section has a size but no bytes in the file, so its pointer is zero and the position
    // stays put.
    if (size == 0 || bss) {
        Line("       0 file pointer to raw data");
    } else {
        // The printed range is inclusive: with the position at 100 hex and a size of 20 hex it
        // reads 00000100 to 0000011F, and the next data starts at 120. The branch above has ruled
        // out size 0, so the subtraction cannot wrap.
        Line(Hex8(fileOffset_) + " file pointer to raw data (" + HexPadded(fileOffset_) + " to " +
             HexPadded(fileOffset_ + size - 1) + ")");
        fileOffset_ += size;
    }
    if (relocs) {
        Line(Hex8(fileOffset_) + " file pointer to relocation table");
        // A COFF relocation record takes 10 bytes, and the table follows the raw data directly.
        fileOffset_ += relocs * 10;
    } else {
        Line("       0 file pointer to relocation table");
    }
    Line("       0 file pointer to line numbers");
    Line(Hex8(relocs) + " number of relocations");
    Line("       0 number of line numbers");
    Line(std::string(flags) + " flags");
    for (const std::string &flag : flagLines)
        Line("         " + flag);
    Line("");
    ++out_.sections;
}

// Writes one archive member: its archive header, its file header and sectionCount section headers.
// The sizes and symbol counts are plausible but drawn separately; they are not totals of the
// sections that follow.
void ListingWriter::Member(uint32_t sectionCount) {
    char memberName[64];
    uint32_t memberSize = 0x400 + rng_.Below(0x8000);
    // Archive names come in two forms: a slash and an offset for a name kept in the long-name
    // table, or a short name closed by a slash.
    if (rng_.Chance(50))
        snprintf(memberName, sizeof memberName, "/%u", fileOffset_ % 9000);
    else
        snprintf(memberName, sizeof memberName, "%s.obj/", NewIdentifier(false).c_str());
    Line("Archive member name at " + HexPadded(fileOffset_).substr(HexPadded(fileOffset_).find_first_not_of('0')) +
         ": " + memberName);
    // The stamp carries on from the previous member and grows by less than 5000 seconds.
    stamp_ += rng_.Below(5000);
    Line(HexPadded(stamp_) + " time/date " + DateText(stamp_));
    Line("         uid");
    Line("         gid");
    Line("  100666 mode");
    Line(Hex8(memberSize) + " size");
    Line("correct header end");
    Line("");
    Line("FILE HEADER VALUES");
    Line("             14C machine (x86)");
    Line(Hex8(sectionCount) + " number of sections");
    Line(Hex8(stamp_) + " time date stamp " + DateText(stamp_));
    Line(Hex8(fileOffset_ + memberSize / 2) + " file pointer to symbol table");
    Line(Hex8(sectionCount * 3 + rng_.Below(40)) + " number of symbols");
    Line("       0 size of optional header");
    Line("       0 characteristics");
    Line("");

    // A member is a C or a C++ object; C++ members bring a class or two.
    bool cMember = rng_.Chance(12);
    std::vector<std::string> localClasses;
    if (!cMember) {
        // A C++ member gets at least one class, which the method and vftable sections below rely
        // on when they index localClasses.
        uint32_t n = 1 + rng_.Below(2);
        for (uint32_t i = 0; i < n; ++i) {
            if (!classes_.empty() && rng_.Chance(30))
                localClasses.push_back(classes_[rng_.Below(classes_.size())]);
            else {
                localClasses.push_back(NewClassName());
                classes_.push_back(localClasses.back());
            }
        }
    }

    for (uint32_t number = 1; number <= sectionCount; ++number) {
        // Both values are drawn before the section's kind is known, even where a fixed section
        // ignores one of them. Moving the draws would shift the random sequence for the rest of
        // the listing.
        uint32_t size = 1 + rng_.Below(0x400);
        uint32_t relocs = rng_.Below(12);
        if (number == 1) {
            SectionHeader(number, ".drectve", 0x2F + rng_.Below(0x80), 0, "  100A00",
                          {"Info", "Remove", "1 byte align"});
            continue;
        }
        if (number == 2) {
            SectionHeader(number, ".debug$S", size, 0, "42100040",
                          {"Initialized Data", "Discardable", "1 byte align", "Read Only"});
            continue;
        }
        // The kind picks the section by ranges of a hundred. The string and vftable ranges are
        // closed to C members, so a kind of 55 in a C member falls through to the .debug$S branch.
        uint32_t kind = rng_.Below(100);
        if (kind < 52) {
            std::string comdat;
            if (cMember) {
                comdat = "COMDAT; sym= " + CSymbol();
            } else {
                // Out of 100: 62 free functions, 28 methods, 6 templates and 4 C symbols.
                uint32_t which = rng_.Below(100);
                std::string decorated;
                std::string nameOnly;
                bool global = false;
                if (which < 62) {
                    decorated = FreeFunction(nameOnly, global);
                } else if (which < 90) {
                    decorated = MemberFunction(localClasses[rng_.Below(localClasses.size())]);
                } else if (which < 96) {
                    decorated = TemplateFunction();
                } else {
                    comdat = "COMDAT; sym= " + CSymbol();  // extern "C" inside C++
                }
                // An empty decorated name means the C branch has already filled in the line, which
                // then has neither a quoted readable text nor a name in parentheses.
                if (!decorated.empty()) {
                    comdat = "COMDAT; sym= \"" + FullText(decorated) + "\" (" + decorated + ")";
                    // Only global functions count as findable, each name once, so the first of
                    // several overloads fixes the section. The index must be taken before
                    // SectionHeader raises the count.
                    if (global && findable_.insert(nameOnly).second)
                        out_.findable.push_back({nameOnly, out_.sections});
                }
            }
            ++out_.comdatLines;
            SectionHeader(number, ".text$mn", size, relocs, "60501020",
                          {"Code", comdat, "16 byte align", "Execute Read"});
        } else if (kind < 60 && !cMember) {
            std::string decorated = StringLiteral();
            ++out_.comdatLines;
            SectionHeader(number, ".rdata", size, 0, "40301040",
                          {"Initialized Data", "COMDAT; sym= \"`string'\" (" + decorated + ")", "4 byte align",
                           "Read Only"});
        } else if (kind < 64 && !cMember) {
            // The decorated name of the class's vftable. It adds a COMDAT line that contains a
            // class name but defines no function.
            std::string decorated = "??_7" + localClasses[0] + "@@6B@";
            ++out_.comdatLines;
            SectionHeader(number, ".rdata", 4 * (1 + rng_.Below(12)), relocs, "40301040",
                          {"Initialized Data", "COMDAT; sym= \"" + FullText(decorated) + "\" (" + decorated + ")",
                           "4 byte align", "Read Only"});
        } else if (kind < 76) {
            SectionHeader(number, ".debug$S", size, relocs, "42101040",
                          {"Initialized Data", "Discardable", "1 byte align", "Read Only"});
        } else if (kind < 84) {
            SectionHeader(number, ".data", size, relocs, "C0300040",
                          {"Initialized Data", "4 byte align", "Read Write"});
        } else if (kind < 90) {
            SectionHeader(number, ".bss", size, 0, "C0300080",
                          {"Uninitialized Data", "4 byte align", "Read Write"});
        } else if (kind < 96) {
            SectionHeader(number, ".rdata", size, 0, "40300040",
                          {"Initialized Data", "4 byte align", "Read Only"});
        } else {
            SectionHeader(number, ".text$mn", size, relocs, "60500020", {"Code", "16 byte align", "Execute Read"});
        }
    }
    fileOffset_ += memberSize;
}

// Members must all be written before the near misses are chosen, since a word can be ruled out
// only once every findable name is known.
Listing ListingWriter::Run() {
    Line("Microsoft (R) COFF/PE Dumper Version 14.36.32532.0");
    Line("Copyright (C) Microsoft Corporation.  All rights reserved.");
    Line("");
    Line("");
    Line("Dump of file symlib.lib");
    Line("");
    Line("File Type: LIBRARY");
    Line("");
    // Both limits must be reached. With a byte minimum the section count can go past the requested
    // number, so a shape may ask for one section and many megabytes.
    while (out_.sections < shape_.sections || out_.text.size() < shape_.minBytes) {
        uint32_t count = 6 + rng_.Below(60);
        // Without a byte minimum the last member is cut to hit the count exactly: with 90 of 100
        // sections written and 40 drawn, it gets 10.
        if (shape_.minBytes == 0 && out_.sections + count > shape_.sections)
            count = shape_.sections - out_.sections;
        Member(count);
    }
    Line("  Summary");
    Line("");
    // The summary figures are multiples of the section count, not sums of the sizes printed above.
    Line(Hex8(out_.sections * 3) + " .bss");
    Line(Hex8(out_.sections * 40) + " .data");
    Line(Hex8(out_.sections * 90) + " .debug$S");
    Line(Hex8(out_.sections * 2) + " .drectve");
    Line(Hex8(out_.sections * 20) + " .rdata");
    Line(Hex8(out_.sections * 200) + " .text$mn");

    // Words that occur inside the COMDAT lines but are no symbol's name-only
    // undecoration, so that a prototype of that name is not found.
    auto addMiss = [&](const std::string &word) {
        if (!word.empty() && findable_.count(word) == 0)
            out_.nearMisses.push_back(word);
    };
    for (size_t i = 0; i < classes_.size(); i += 3)
        addMiss(classes_[i]);
    for (size_t i = 0; i < members_.size(); i += 2)
        addMiss(members_[i]);
    for (size_t i = 0; i < cNames_.size(); i += 2)
        addMiss(cNames_[i]);
    for (size_t i = 0; i < freeNamesInNs_.size(); ++i)
        addMiss(freeNamesInNs_[i]);
    // Every seventh findable name also yields altered spellings. "ReadFile" gives "readfile", for
    // a lookup that must respect case, and "ReadFi", for one that must match whole names. A name
    // already in lower case gets an X appended instead.
    for (size_t i = 0; i < out_.findable.size(); i += 7) {
        std::string name = out_.findable[i].name;
        std::string lower = name;
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        addMiss(lower == name ? name + "X" : lower);
        // Cutting two letters can produce another real name, as "ReadFileEx" gives "ReadFile".
        // addMiss drops it if that name is findable.
        if (name.size() > 6)
            addMiss(name.substr(0, name.size() - 2));
    }
    // A member is not moved implicitly on return, so without std::move the whole text would be
    // copied. The writer is spent afterwards, and Run must not be called again.
    return std::move(out_);
}

}  // namespace

Listing GenerateListing(const ListingShape &shape) {
    ListingWriter writer(shape);
    return writer.Run();
}

// Writes prototypes of which about foundPercent in a hundred name a findable function; the rest
// are near misses or invented names. Other assembler lines are spread between them.
std::string GenerateInclude(const Listing &listing, const IncludeShape &shape) {
    Rng rng(shape.seed);
    // The pointers refer to entries inside listing, which stays unchanged and alive for the whole
    // call.
    std::vector<const Listing::Found *> early, late;
    // The last tenth of the sections counts as late: with 1000 sections, indexes from 900 on.
    // Below ten sections the division gives zero and nothing is late.
    uint32_t lateFrom = listing.sections - listing.sections / 10;
    for (const Listing::Found &f : listing.findable)
        (f.section >= lateFrom ? late : early).push_back(&f);

    std::unordered_set<std::string> inListing;
    for (const Listing::Found &f : listing.findable)
        inListing.insert(f.name);

    std::string text;
    text += "; Prototypes of symlib.lib, for MASM\r\n";
    text += "\r\n";
    text += "INCLUDELIB symlib.lib\r\n";
    text += "\r\n";

    // One call writes one item, not always one line: the STRUCT case writes four lines and the
    // default case two. With the eight cases equally likely that averages 1.5 lines, so 14,000
    // calls give about 21,000 lines.
    auto otherLine = [&](uint32_t n) {
        switch (rng.Below(8)) {
        case 0:
            text += "\r\n";
            break;
        case 1:
            text += "; ---- " + std::string(kNouns[rng.Below(50)]) + " routines ----\r\n";
            break;
        case 2:
            text += std::string(kNouns[rng.Below(50)]) + "_MAX EQU " + std::to_string(rng.Below(4096)) + "\r\n";
            break;
        case 3:
            text += std::string(kNouns[rng.Below(50)]) + std::to_string(n) + " STRUCT\r\n";
            text += "    cbSize  DWORD ?\r\n";
            text += "    pData   DWORD ?\r\n";
            text += std::string(kNouns[rng.Below(50)]) + std::to_string(n) + " ENDS\r\n";
            break;
        case 4:
            text += "; " + std::string(kVerbs[rng.Below(40)]) + " the " + kNouns[rng.Below(50)] +
                    " and return its size in eax\r\n";
            break;
        case 5:
            text += "    ; in: ecx = " + std::string(kNouns[rng.Below(50)]) + ", edx = flags\r\n";
            break;
        case 6:
            text += "    TEXTEQU_" + std::to_string(n) + " TEXTEQU <" + kNouns[rng.Below(50)] + ">\r\n";
            break;
        default:
            text += "IFNDEF " + std::string(kNouns[rng.Below(50)]) + "_INC\r\nENDIF\r\n";
            break;
        }
    };

    uint32_t fresh = 0;
    uint32_t missIndex = 0;
    // Spreads the items evenly and gives the remainder to the first prototypes: 14,000 items over
    // 10,000 prototypes is one each, plus a second for the first 4,000. The test for zero prevents
    // a division by zero.
    uint32_t otherPerProto = shape.prototypes ? shape.otherLines / shape.prototypes : 0;
    uint32_t otherRest = shape.prototypes ? shape.otherLines % shape.prototypes : shape.otherLines;
    for (uint32_t i = 0; i < shape.prototypes; ++i) {
        std::string name;
        bool found = rng.Below(100) < shape.foundPercent;
        if (found && (!early.empty() || !late.empty())) {
            bool wantLate = rng.Below(100) < shape.nearEndPercent;
            // The requested pool may be empty in a small listing, so the other one stands in. The
            // condition above guarantees that at least one has entries.
            const std::vector<const Listing::Found *> &pool =
                (wantLate && !late.empty()) || early.empty() ? late : early;
            name = pool[rng.Below(pool.size())]->name;
        } else if (!listing.nearMisses.empty() && rng.Chance(60)) {
            // Near misses are taken in order and wrap around, so each is used before one comes
            // round again.
            name = listing.nearMisses[missIndex++ % listing.nearMisses.size()];
        } else {
            // Invented names carry a counter and are retried while they match a findable name, so
            // the lookup has no global function to find for them.
            do
                name =
                    std::string("Ext") + kVerbs[rng.Below(40)] + kNouns[rng.Below(50)] + std::to_string(++fresh);
            while (inListing.count(name));
        }
        static const char *const kArgs[] = {":DWORD",
                                            ":DWORD,:DWORD",
                                            ":PTR BYTE, :DWORD",
                                            ":DWORD, :DWORD, :DWORD",
                                            ":REAL8",
                                            ":PTR DWORD,:PTR DWORD,:DWORD,:DWORD",
                                            ":WORD, :BYTE"};
        // Drawn even when the chosen form prints no arguments, so the form does not change the
        // number of draws here.
        std::string args = kArgs[rng.Below(sizeof kArgs / sizeof *kArgs)];
        // The forms vary what a parser must accept: tabs or spaces, the case of PROTO, an optional
        // language keyword, no arguments at all, and trailing comments.
        switch (rng.Below(7)) {
        case 0:
            text += name + " PROTO " + args + "\r\n";
            break;
        case 1:
            text += "\t\t" + name + " PROTO C " + args + "\r\n";
            break;
        case 2:
            text += name + " proto stdcall " + args + " ; " + kVerbs[rng.Below(40)] + "s a " +
                    kNouns[rng.Below(50)] + "\r\n";
            break;
        case 3:
            text += "    " + name + " PROTO\r\n";
            break;
        case 4:
            text += name + "\tPROTO\tSYSCALL\t" + args + "\r\n";
            break;
        case 5:
            text += "  " + name + "  Proto  " + args + "  ; returns: eax\r\n";
            break;
        default:
            text += name + " PROTO :DWORD\r\n";
            break;
        }
        uint32_t others = otherPerProto + (i < otherRest ? 1 : 0);
        // The multiplier keeps the numbers of neighbouring prototypes apart as long as no more
        // than 31 items follow each one.
        for (uint32_t k = 0; k < others; ++k)
            otherLine(i * 31 + k);
    }
    text += "\r\n; end of prototypes\r\n";
    return text;
}

// Counts CRLF pairs, not lone CR or LF characters, and not a last line without an ending: "a",
// CRLF, "b" counts as one. Writing the bound as i + 1 keeps an empty text from wrapping below
// zero.
uint32_t CountLines(const std::string &text) {
    uint32_t n = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\r' && text[i + 1] == '\n')
            ++n;
    return n;
}

namespace {

// Stores the low byte first, as COFF requires, whatever the byte order of the host: 0x14C becomes
// 4C 01. Higher bits are dropped, which Put32 relies on when it splits a value.
void Put16(std::string &out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string &out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The fields add up to the fixed 60 bytes: 16 + 12 + 6 + 6 + 8 + 10, plus the two closing
// characters. The widths are minimums, so a name over 16 characters would push the later fields
// out of place.
std::string ArchiveMemberHeader(const std::string &name, size_t size) {
    char header[61];
    snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0", "644", size);
    return std::string(header, 60);
}

// One object: 24 sections of 600 bytes (two thirds code), two symbols per
// section (the section's own and one function or datum).
std::string GenerateObject(Rng &rng, uint32_t index) {
    const uint32_t kSections = 24, kRawSize = 600;
    std::string strings;
    std::vector<std::string> names;
    for (uint32_t i = 0; i < kSections; ++i) {
        char name[128];
        snprintf(name, sizeof name, "?Function%u_%u_%08llx@Namespace%u@@YAHPAUWidget%u@@HH@Z", index, i,
                 static_cast<unsigned long long>(rng.Next() & 0xFFFFFFFF), i % 7, rng.Below(1000));
        names.push_back(name);
    }
    const uint32_t cSymbols = 2 * kSections;
    // The layout is computed up front because the headers point forward: a 20-byte file header and
    // 24 section headers of 40 bytes put the raw data at 980, and 24 * 600 bytes later the symbols
    // start at 15380. What is appended below must add up to these offsets.
    const uint32_t rawAt = 20 + 40 * kSections;
    const uint32_t symbolsAt = rawAt + kSections * kRawSize;
    std::string obj;
    Put16(obj, 0x14C);
    Put16(obj, kSections);
    Put32(obj, 0);
    Put32(obj, symbolsAt);
    Put32(obj, cSymbols);
    Put16(obj, 0);
    Put16(obj, 0);
    for (uint32_t i = 0; i < kSections; ++i) {
        const bool code = i % 3 != 2;
        // The explicit length of 8 keeps the zero bytes that pad .data, which a plain C string
        // would lose. The name field must be exactly 8 bytes or the rest of the header shifts.
        obj += code ? std::string(".text$mn", 8) : std::string(".data\0\0\0", 8);
        Put32(obj, 0);
        Put32(obj, 0);
        Put32(obj, kRawSize);
        // Raw data blocks lie back to back in section order, so section index 2 starts at 980 +
        // 1200 = 2180.
        Put32(obj, rawAt + i * kRawSize);
        Put32(obj, 0);
        Put32(obj, 0);
        Put16(obj, 0);
        Put16(obj, 0);
        Put32(obj, code ? 0x60501020 : 0xC0300040);
    }
    for (uint32_t i = 0; i < kSections * kRawSize; ++i)
        obj += static_cast<char>(0xCC);
    std::string table;
    for (uint32_t i = 0; i < kSections; ++i) {
        // The section's own symbol: static, short name.
        obj += i % 3 != 2 ? std::string(".text$mn", 8) : std::string(".data\0\0\0", 8);
        Put32(obj, 0);
        // Section numbers in symbols are one-based, hence i + 1. Each symbol record adds up to 18
        // bytes: 8 for the name, 4, 2, 2, 1 and 1.
        Put16(obj, i + 1);
        Put16(obj, 0);
        obj += static_cast<char>(3);
        obj += static_cast<char>(0);
        // Its function or datum: external, or static one time in eight.
        Put32(obj, 0);
        // Four zero bytes in the name field mark a long name, and this is its offset in the string
        // table. Offsets count the table's own 4-byte length, so the first name is at 4. The
        // offset must be taken before the name is appended.
        Put32(obj, static_cast<uint32_t>(4 + table.size()));
        table += names[i];
        table += '\0';
        Put32(obj, 0);
        Put16(obj, i + 1);
        Put16(obj, 0x20);
        obj += static_cast<char>(rng.Chance(12) ? 3 : 2);
        obj += static_cast<char>(0);
    }
    // The string table follows the symbols directly, and its length field includes its own four
    // bytes.
    Put32(obj, static_cast<uint32_t>(4 + table.size()));
    obj += table;
    return obj;
}

}  // namespace

// Adds whole objects until the archive reaches minBytes, so the result can exceed it by up to one
// member. The objects differ in their names and symbol classes, not in their raw data.
std::string GenerateArchive(uint64_t seed, uint64_t minBytes) {
    Rng rng(seed);
    std::string out = "!<arch>\n";
    // A first linker member as a librarian writes it (its content is not read).
    const std::string index(4, '\0');
    out += ArchiveMemberHeader("/", index.size()) + index;
    std::string members;
    for (uint32_t i = 0; out.size() + members.size() < minBytes; ++i) {
        const std::string obj = GenerateObject(rng, i);
        char name[32];
        snprintf(name, sizeof name, "m%u.obj/", i);
        members += ArchiveMemberHeader(name, obj.size()) + obj;
        // Archive members start at even offsets. The padding byte is not part of the size in the
        // header, which still gives the object's own length.
        if (obj.size() % 2 != 0)
            members += '\n';
    }
    return out + members;
}

}  // namespace benchgen
