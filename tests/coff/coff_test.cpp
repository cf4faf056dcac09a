// The object and library reader on clang-built fixtures: what it offers is
// what llvm-nm calls external code (T) and llvm-readobj's machine; a file and
// its rendered listing convert alike except where the listing offers what
// cannot link or lacks what can; every cut of a fixture is refused without a
// read outside it; the refusals name what is wrong; UTF-16 listings.
#include "protoconv/coff.h"
#include "protoconv/comdat_index.h"
#include "protoconv/conversion.h"
#include "protoconv/symbolsource.h"
#include "support/object_text.h"
#include "support/report_capture.h"
#include "support/text_block.h"
#include "support/worker_limit.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path Fixture(const std::string &name) { return fs::path(SYMBRIDGE_COFF_FIXTURES) / name; }

// Reads in binary mode so that CRLF and Ctrl-Z bytes reach the tests as they are on disk. EXPECT_
// stands here because ASSERT_ needs a function returning void; a missing fixture therefore records
// a failure and goes on as an empty string.
std::string ReadAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "fixture missing: " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps empty lines and strips one trailing CR, so "a\r\n\r\nb" gives "a", "" and "b". A newline
// at the very end adds no empty line after it.
std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Every binary fixture but the refused one.
std::vector<std::string> Binaries() {
    std::vector<std::string> names;
    for (const std::string &name : SplitLines(ReadAll(Fixture("binaries.txt"))))
        if (!name.empty() && name != "arm64.obj")
            names.push_back(name);
    return names;
}

// A copy in a block of exactly its size, so that the sanitizer sees any read
// past it.
struct ExactBytes {
    // cb must not exceed bytes.size(), or the copy itself would read past its source. At cb 0 one
    // byte is still allocated while size stays 0, so the reader is told of no bytes at all.
    explicit ExactBytes(const std::string &bytes, size_t cb) : p(new unsigned char[cb ? cb : 1]), size(cb) {
        std::memcpy(p.get(), bytes.data(), cb);
    }
    std::unique_ptr<unsigned char[]> p;
    size_t size;
};

bool ReadSymbolsFromBytes(const std::string &bytes, std::string *pText, std::string *pProblem,
                          size_t cb = std::string::npos) {
    ExactBytes exact(bytes, cb == std::string::npos ? bytes.size() : cb);
    pText->clear();
    SymbolSource source;
    if (!ReadObjectSymbols(exact.p.get(), exact.size, &source, pProblem))
        return false;
    pProblem->clear();
    *pText = ObjectTextForm(source);
    return true;
}

// What a rendered symbol text holds, in the order of its lines and with duplicates kept. Machines
// are spelled "0x14C" and "0x8664", the form taken from between the brackets in llvm-readobj's
// output, so that both sides compare as plain strings.
struct Seen {
    std::vector<std::string> machines;
    std::vector<std::string> symbols;
};

// A deliberately strict parser: a line that is neither a file header with its machine nor a COMDAT
// symbol fails the test, an empty line included. Any change to the text ReadCoffSymbols() writes
// therefore has to be matched here.
Seen ParseText(const std::string &text) {
    Seen seen;
    const std::vector<std::string> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        const std::string comdat = "         COMDAT; sym= ";
        // The look-ahead keeps ++i inside the vector. A header on the last line fails this
        // condition and ends up in the unexpected-line branch instead of being dropped.
        if (line == "FILE HEADER VALUES" && i + 1 < lines.size()) {
            const std::string &m = lines[++i];
            if (m == "             14C machine (x86)")
                seen.machines.push_back("0x14C");
            else if (m == "            8664 machine (x64)")
                seen.machines.push_back("0x8664");
            else
                ADD_FAILURE() << "machine line not as DUMPBIN prints it: '" << m << "'";
        } else if (line.compare(0, comdat.size(), comdat) == 0) {
            std::string sym = line.substr(comdat.size());
            // A symbol may be written in brackets: "(foo)" has five characters and becomes
            // substr(1, 3), "foo". A bare "()" is left alone, since stripping it would leave an
            // empty name.
            if (sym.size() > 2 && sym.front() == '(' && sym.back() == ')')
                sym = sym.substr(1, sym.size() - 2);
            seen.symbols.push_back(sym);
        } else {
            ADD_FAILURE() << "unexpected line '" << line << "'";
        }
    }
    return seen;
}

// The machines llvm-readobj gives the fixture's objects ("0x14C").
std::set<std::string> ReadobjMachines(const std::string &name) {
    std::set<std::string> machines;
    for (const std::string &line : SplitLines(ReadAll(Fixture(name + ".readobj.txt")))) {
        const size_t at = line.find("Machine: IMAGE_FILE_MACHINE_");
        if (at != std::string::npos)
            machines.insert(line.substr(line.rfind('(') + 1, line.rfind(')') - line.rfind('(') - 1));
    }
    return machines;
}

// A fixture's file name as a test name.
std::string FixtureTestName(const ::testing::TestParamInfo<std::string> &info) {
    std::string n = info.param;
    for (char &c : n)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

// The parameter is a fixture's file name. The expected values sit beside it under the same name
// with ".nm.txt" and ".readobj.txt" added, so a new entry in binaries.txt needs both.
class CoffDifferential : public ::testing::TestWithParam<std::string> {};

TEST_P(CoffDifferential, CandidatesAreWhatLlvmNmCallsExternalCodeAndTheMachineIsLlvmReadobjs) {
    const std::string name = GetParam();
    std::string text, problem;
    ASSERT_TRUE(ReadSymbolsFromBytes(ReadAll(Fixture(name)), &text, &problem)) << problem;
    const Seen seen = ParseText(text);

    // "00000000 T name", in symbol-table order (llvm-nm -p); an import
    // member's pointer symbol is the import table's, not the function's.
    std::vector<std::string> want;
    for (const std::string &line : SplitLines(ReadAll(Fixture(name + ".nm.txt"))))
        if (line.size() > 11 && line.compare(8, 3, " T ") == 0 && line.compare(11, 6, "__imp_") != 0)
            want.push_back(line.substr(11));
    EXPECT_EQ(seen.symbols, want);
    EXPECT_FALSE(want.empty());

    EXPECT_EQ(std::set<std::string>(seen.machines.begin(), seen.machines.end()), ReadobjMachines(name));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CoffDifferential, ::testing::ValuesIn(Binaries()), FixtureTestName);

// The same reader's candidates: its code is what llvm-nm calls external code
// (T), an object's data what it calls external data (D, B, R), in
// symbol-table order, and each unit's machine is llvm-readobj's.
class SymbolSourceDifferential : public ::testing::TestWithParam<std::string> {};

TEST_P(SymbolSourceDifferential, KindsAreWhatLlvmNmCallsThemAndTheMachinesLlvmReadobjs) {
    const std::string name = GetParam();
    const std::string bytes = ReadAll(Fixture(name));
    ExactBytes exact(bytes, bytes.size());
    SymbolSource source;
    std::string problem;
    ASSERT_TRUE(ReadSymbolSource(exact.p.get(), exact.size, &source, &problem)) << problem;
    EXPECT_EQ(source.form, SOURCE_OBJECTS);

    std::vector<std::string> wantCode, wantData, code, data;
    for (const std::string &line : SplitLines(ReadAll(Fixture(name + ".nm.txt")))) {
        if (line.size() <= 11 || line.compare(11, 6, "__imp_") == 0)
            continue;
        const std::string letter = line.substr(8, 3);
        if (letter == " T ")
            wantCode.push_back(line.substr(11));
        else if (letter == " D " || letter == " B " || letter == " R ")
            wantData.push_back(line.substr(11));
    }
    std::set<std::string> machines;
    for (const SymbolCandidateOf &c : source.candidates) {
        ASSERT_LT(c.nUnit, source.units.size());
        EXPECT_EQ(c.machine, source.units[c.nUnit].machine);
        if (c.kind == SYMBOL_CODE)
            code.emplace_back(c.name);
        else if (c.kind == SYMBOL_DATA && c.origin == ORIGIN_OBJECT)
            data.emplace_back(c.name);
    }
    for (const SymbolUnit &unit : source.units)
        machines.insert(unit.machine == 0x14C ? "0x14C" : unit.machine == 0x8664 ? "0x8664" : "other");
    EXPECT_EQ(code, wantCode);
    // llvm-nm letters an import library's descriptors by their sections'
    // names (I), not by what those sections hold.
    if (name.compare(0, 8, "imports-") != 0) {
        EXPECT_EQ(data, wantData);
    }
    EXPECT_FALSE(wantCode.empty());
    EXPECT_EQ(machines, ReadobjMachines(name));
    EXPECT_EQ(source.facts.machineValue, source.units.empty() ? 0u : source.units[0].machine);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SymbolSourceDifferential, ::testing::ValuesIn(Binaries()), FixtureTestName);

// An archive's members: where each header is, and whether it is one of the
// archive's own ("/", "//") rather than an object.
struct ArchiveMember {
    size_t at;
    size_t end;  // behind its data, before any pad byte
    bool own;
};

std::vector<ArchiveMember> ArchiveMembers(const std::string &bytes) {
    std::vector<ArchiveMember> members;
    if (bytes.compare(0, 8, "!<arch>\n") != 0)
        return members;
    size_t at = 8;
    while (at + 60 <= bytes.size()) {
        const size_t size = std::stoul(bytes.substr(at + 48, 10));
        members.push_back(
            {at, at + 60 + size, bytes[at] == '/' && (bytes[at + 1] == ' ' || bytes[at + 1] == '/')});
        at += 60 + size + size % 2;
    }
    return members;
}

// A library's linker member tells where every member is: a cut anywhere,
// at a member boundary too, leaves members it names past the end, and the
// refusal names the first of them. Only the signature alone (an empty
// archive) and the whole file without its last pad byte are whole.
TEST(CoffTruncation, EveryCutOfEveryFixtureIsRefused) {
    for (const std::string &name : Binaries()) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadAll(Fixture(name));
        const std::vector<ArchiveMember> members = ArchiveMembers(bytes);
        size_t boundaries = 0;
        for (size_t cb = 0; cb < bytes.size(); ++cb) {
            std::string text, problem;
            const bool ok = ReadSymbolsFromBytes(bytes, &text, &problem, cb);
            if (!members.empty() && (cb == 8 || cb == members.back().end)) {
                EXPECT_TRUE(ok) << "cut at " << cb << ": " << problem;
                continue;
            }
            ASSERT_FALSE(ok) << "cut at " << cb << " of " << bytes.size() << " was accepted";
            ASSERT_FALSE(problem.empty());
            // At a member boundary (before or after a pad byte) the object
            // members behind it are missing: the first of them is named.
            for (const ArchiveMember &m : members) {
                const bool padded = (m.end - m.at) % 2 != 0;
                if (cb != m.end && !(padded && cb == m.end + 1))
                    continue;
                ++boundaries;
                size_t missing = 0;
                for (const ArchiveMember &o : members)
                    if (!o.own && o.at >= cb && missing == 0)
                        missing = o.at;
                EXPECT_EQ(problem, "the library: its first linker member (at offset 8) names a member at offset " +
                                       std::to_string(missing) + ", past the end of the file (" +
                                       std::to_string(cb) + " bytes); the library is cut short")
                    << "cut at " << cb;
            }
        }
        if (!members.empty()) {
            EXPECT_GE(boundaries, members.size() - 1);
        }
    }
}

// The columns add up to 16 + 12 + 6 + 6 + 8 + 10 and the two closing characters, 60 in all; the
// 61st byte of the buffer is snprintf's terminator and is not returned. A name longer than 16
// characters would push the later fields out of place, so long names go through the "//" member.
std::string MemberHeader(const std::string &name, size_t size) {
    char header[61];
    std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0", "644",
                  size);
    return std::string(header, 60);
}

// The header states the data size without the pad byte. The newline after odd-sized data keeps the
// next header on an even offset, as the format requires.
std::string Archive(const std::vector<std::pair<std::string, std::string>> &members) {
    std::string bytes = "!<arch>\n";
    for (const auto &[name, data] : members) {
        bytes += MemberHeader(name, data.size()) + data;
        if (data.size() % 2 != 0)
            bytes += '\n';
    }
    return bytes;
}

// The smallest image recognisable as a program: "MZ" at the start, and at offset 60 the
// little-endian offset of the PE signature, here 64. The length 4 is given because the signature's
// own zero bytes would otherwise end the string.
std::string ProgramImage() {
    std::string bytes(128, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[60] = 64;
    bytes.replace(64, 4, std::string("PE\0\0", 4));
    return bytes;
}

// An object header of the anonymous kind: machine 0, then 0xFFFF, then the version and the real
// machine, 0x14C, both low byte first. The version goes into a single byte with a zero after it,
// so only small values fit.
std::string AnonymousOfVersion(int version) {
    std::string bytes("\0\0\xFF\xFF", 4);
    bytes += static_cast<char>(version);
    bytes += '\0';
    bytes += "\x4C\x01";
    bytes += std::string(60, '\0');
    return bytes;
}

void Put16(std::string *bytes, size_t at, uint16_t value) {
    (*bytes)[at] = static_cast<char>(value & 0xFF);
    (*bytes)[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string *bytes, size_t at, uint32_t value, bool bigEndian = false) {
    for (int k = 0; k < 4; ++k)
        (*bytes)[at + k] = static_cast<char>((value >> (8 * (bigEndian ? 3 - k : k))) & 0xFF);
}

uint32_t Get32(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    for (int k = 3; k >= 0; --k)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
    return value;
}

// A short import member of an i386 DLL; kinds is the word after the hint
// (bits 0-1 the type, 2-4 the name type).
std::string ImportMember(uint16_t kinds, const std::string &symbol, const std::string &dll) {
    const std::string data = symbol + '\0' + dll + '\0';
    std::string bytes(20, '\0');
    Put16(&bytes, 2, 0xFFFF);
    Put16(&bytes, 6, 0x14C);
    Put32(&bytes, 12, static_cast<uint32_t>(data.size()));
    Put16(&bytes, 18, kinds);
    return bytes + data;
}

// An object whose symbol 0 is put in section `section` (the small header's
// 16 bits, or the /bigobj header's 32).
std::string WithSection(std::string object, bool bigObj, uint32_t section) {
    const size_t symbolsAt = Get32(object, bigObj ? 48 : 8);
    if (bigObj)
        Put32(&object, symbolsAt + 12, section);
    else
        Put16(&object, symbolsAt + 12, static_cast<uint16_t>(section));
    return object;
}

struct RefusalCase {
    const char *label;
    std::string bytes;
    std::vector<std::string> says;  // pieces the message holds
};

TEST(CoffRefusal, NamesWhatIsWrong) {
    const std::string x86 = ReadAll(Fixture("a-x86.obj"));
    const std::string x64 = ReadAll(Fixture("a-x64.obj"));
    const std::string arm = ReadAll(Fixture("arm64.obj"));
    const std::string big = ReadAll(Fixture("a-x64-bigobj.obj"));
    const RefusalCase cases[] = {
        {"Elf",
         std::string("\x7F"
                     "ELF\x01\x01\x01",
                     7) +
             std::string(60, '\0'),
         {"not a DUMPBIN listing, COFF object or library"}},
        {"ProgramOrDll", ProgramImage(), {"program or DLL", "import library"}},
        {"ThinArchive", "!<thin>\n", {"thin library"}},
        {"Arm64Object", arm, {"the object", "ARM64 (0xAA64) is not supported", "i386 (0x14C) and AMD64 (0x8664)"}},
        {"MixedMachines",
         Archive({{"a-x86.obj/", x86}, {"a-x64.obj/", x64}}),
         {"library member 'a-x64.obj' at offset", "AMD64 (0x8664)", "'a-x86.obj'", "i386 (0x14C)"}},
        {"Arm64Member", Archive({{"arm64.obj/", arm}}), {"library member 'arm64.obj' at offset 8", "ARM64"}},
        {"TextMember",
         Archive({{"a-x86.obj/", x86}, {"notes.txt/", "just words\r\n"}}),
         {"library member 'notes.txt'", "not a COFF object"}},
        {"NeitherBigObjNorImport", AnonymousOfVersion(1), {"neither /bigobj nor an import member"}},
        {"UnknownAnonymousClass", AnonymousOfVersion(2), {"neither /bigobj nor an import member"}},
        {"MemberPastTheEnd",
         Archive({{"a-x86.obj/", x86}}).substr(0, 100),
         {"library member 'a-x86.obj' at offset 8", "runs past the end of the file"}},
        {"DamagedMemberHeader", "!<arch>\n" + std::string(60, 'x'), {"the library", "offset 8", "damaged"}},
        {"StringTableCut", x86.substr(0, x86.size() - 3), {"the object", "string table"}},
        {"BigObjSymbolsCut", big.substr(0, big.size() - 400), {"the object", "table"}},
        // Long names that the long-name table does not hold.
        {"LongNamePastTheTable",
         Archive({{"//", std::string("a-long-object-name.obj/\n", 24)}, {"/99999", x86}}),
         {"library member '/99999' at offset 92", "entry 99999 of the long-name table", "holds only 24 bytes"}},
        {"LongNameWithoutATable",
         Archive({{"/0", x86}}),
         {"library member '/0' at offset 8", "no long-name table (member '//') comes before it"}},
        {"LongNameEmpty",
         Archive({{"//", std::string("a-long-object-name.obj/\n/\n", 26)}, {"/24", x86}}),
         {"library member", "entry 24 of the long-name table, which is empty"}},
        {"LongNameNotANumber",
         Archive({{"//", std::string("a-long-object-name.obj/\n", 24)}, {"/0x", x86}}),
         {"library member '/0x' at offset 92", "neither a name nor a decimal offset into the long-name table"}},
        // Import members of no known type, or without a name.
        {"ImportOfUnknownType",
         Archive({{"math.dll/", ImportMember(0x0007, "?F@@YAXXZ", "math.dll")}}),
         {"library member 'math.dll' at offset 8", "the type field of its import header is 3"}},
        {"ImportOfUnknownNameType",
         Archive({{"math.dll/", ImportMember(0x0014, "?F@@YAXXZ", "math.dll")}}),
         {"library member 'math.dll' at offset 8", "the name type field of its import header is 5"}},
        {"ImportWithoutSymbolName",
         Archive({{"math.dll/", ImportMember(0x0004, "", "math.dll")}}),
         {"library member 'math.dll' at offset 8", "the symbol name in its import data is empty"}},
        {"ImportWithoutDllName",
         ImportMember(0x0004, "?F@@YAXXZ", ""),
         {"the object", "the DLL name in its import data is empty"}},
        // Symbols in sections that are neither one of the object's nor the
        // special numbers 0, -1 and -2.
        {"SymbolInSectionMinus3",
         WithSection(x86, false, 0xFFFD),
         {"the object: symbol 0 of its symbol table names section -3, which is neither one of its"}},
        {"SymbolInSectionMinus256",
         Archive({{"a-x86.obj/", WithSection(x86, false, 0xFF00)}}),
         {"library member 'a-x86.obj' at offset 8", "symbol 0 of its symbol table names section -256"}},
        {"SymbolPastTheSections",
         WithSection(x86, false, 0xFEFF),
         {"the object: symbol 0 of its symbol table names section 65279"}},
        {"BigObjSymbolInSectionMinus7",
         WithSection(big, true, 0xFFFFFFF9u),
         {"the object: symbol 0 of its symbol table names section -7"}},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.label);
        std::string text, problem;
        EXPECT_FALSE(ReadSymbolsFromBytes(c.bytes, &text, &problem));
        for (const std::string &piece : c.says)
            EXPECT_NE(problem.find(piece), std::string::npos) << "message: " << problem;
    }
}

TEST(CoffClassify, TextListingsOfAnyShapeStayText) {
    // Several entries begin like a binary without being one: "MZ" with no PE header behind it, or
    // an archive signature that breaks off. Empty input is text here too, although
    // ReadCoffSymbols(), called directly, refuses it in the truncation test.
    const std::string texts[] = {
        ReadAll(fs::path(SYMBRIDGE_SOURCE_DIR) / "examples" / "mathlib.dumpbin.txt"),
        "",
        "\r\n",
        "d:\\work\\lib.obj\r\n",
        "\xEF\xBB\xBFMicrosoft (R) COFF/PE Dumper\r\n",
        "\tCOMDAT; sym= foo\r\n",
        std::string("\0M\0i", 4),  // UTF-16 without its mark: bytes
        "\xFE\xFF\0M",             // big-endian: bytes
        "MZ is not a program here\r\n",
        "!<arch is cut short",
        "\x1A\r\nMicrosoft",  // a Ctrl-Z line ahead of the listing
    };
    for (const std::string &text : texts) {
        // PrintToString() escapes control and zero bytes, so the trace stays readable.
        SCOPED_TRACE(::testing::PrintToString(text.substr(0, 24)));
        EXPECT_EQ(ClassifyListing(reinterpret_cast<const unsigned char *>(text.data()), text.size()),
                  LISTING_FORM_TEXT);
    }
}

// What real tools write stays accepted: a "/" or "//" member in the middle
// of an archive is passed over, the special section numbers -1 and -2, and
// import members of each type (only code is offered).
TEST(CoffReader, WhatRealToolsWriteIsRead) {
    const std::string x86 = ReadAll(Fixture("a-x86.obj"));
    std::string want, problem;
    ASSERT_TRUE(ReadSymbolsFromBytes(x86, &want, &problem)) << problem;
    const struct {
        const char *label;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"IndexesInTheMiddle", Archive({{"a.obj/", x86}, {"/", std::string(4, '\0')}, {"//", "x\n"}}), want},
        {"SectionMinus1", WithSection(x86, false, 0xFFFF), want},
        {"SectionMinus2", WithSection(x86, false, 0xFFFE), want},
        {"CodeImport", ImportMember(0x0004, "?F@@YAXXZ", "m.dll"),
         "FILE HEADER VALUES\r\n             14C machine (x86)\r\n         COMDAT; sym= (?F@@YAXXZ)\r\n"},
        {"DataImport", ImportMember(0x0005, "?F@@YAXXZ", "m.dll"),
         "FILE HEADER VALUES\r\n             14C machine (x86)\r\n"},
        {"ConstImport", ImportMember(0x0006, "?F@@YAXXZ", "m.dll"),
         "FILE HEADER VALUES\r\n             14C machine (x86)\r\n"},
        {"NameOfItsOwnImport", ImportMember(0x0010, "?F@@YAXXZ", "m.dll"),
         "FILE HEADER VALUES\r\n             14C machine (x86)\r\n         COMDAT; sym= (?F@@YAXXZ)\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::string text;
        ASSERT_TRUE(ReadSymbolsFromBytes(c.bytes, &text, &problem)) << problem;
        EXPECT_EQ(text, c.text);
    }
}

TEST(SymbolSource, ImportsListingsAndRefusalsGiveTypedCandidates) {
    // The word after the hint: type 0 code, 1 data, 2 const; the lookup
    // chooses among code alone.
    const struct {
        const char *label;
        uint16_t kinds;
        SymbolKind kind;
        bool lookupReads;
    } imports[] = {
        {"Code", 0x0004, SYMBOL_CODE, true},
        {"Data", 0x0005, SYMBOL_DATA, false},
        {"Const", 0x0006, SYMBOL_DATA, false},
    };
    for (const auto &c : imports) {
        SCOPED_TRACE(c.label);
        const std::string bytes = ImportMember(c.kinds, "?F@@YAXXZ", "m.dll");
        ExactBytes exact(bytes, bytes.size());
        SymbolSource source;
        std::string problem;
        ASSERT_TRUE(ReadSymbolSource(exact.p.get(), exact.size, &source, &problem)) << problem;
        ASSERT_EQ(source.candidates.size(), 1u);
        const SymbolCandidateOf &candidate = source.candidates[0];
        EXPECT_EQ(candidate.name, "?F@@YAXXZ");
        EXPECT_EQ(candidate.origin, ORIGIN_IMPORT);
        EXPECT_EQ(candidate.kind, c.kind);
        EXPECT_EQ(LookupReads(candidate), c.lookupReads);
        EXPECT_EQ(source.facts.hasComdat, c.kind == SYMBOL_CODE);
        EXPECT_EQ(source.facts.machineValue, 0x14Cu);
    }

    // A listing, as text and as marked UTF-16: its COMDAT lines by line
    // number, the machine its file header gives.
    const std::string listing =
        "Dump of file a.obj\r\n\r\nFILE HEADER VALUES\r\n            8664 machine (x64)\r\n"
        "   COMDAT; sym= (?F@@YAXXZ)\r\n\r\n   COMDAT; sym= Cname\r\n   COMDAT; sym= (?G@@YAXXZ)\r\n";
    std::string utf16Text = "\xFF\xFE";
    for (const char ch : listing) {
        utf16Text.push_back(ch);
        utf16Text.push_back('\0');
    }
    const std::string &utf16 = utf16Text;
    for (const std::string *bytes : {&listing, &utf16}) {
        SCOPED_TRACE(bytes == &listing ? "text" : "UTF-16");
        ExactBytes exact(*bytes, bytes->size());
        SymbolSource source;
        std::string problem;
        ASSERT_TRUE(ReadSymbolSource(exact.p.get(), exact.size, &source, &problem)) << problem;
        EXPECT_EQ(source.form, SOURCE_LISTING);
        ASSERT_EQ(source.candidates.size(), 2u);
        EXPECT_EQ(source.candidates[0].name, "?F@@YAXXZ");
        EXPECT_EQ(source.candidates[0].nLine, 5u);
        EXPECT_EQ(source.candidates[1].name, "?G@@YAXXZ");
        EXPECT_EQ(source.candidates[1].nLine, 8u);
        EXPECT_EQ(source.candidates[1].kind, SYMBOL_LISTED);
        EXPECT_EQ(source.facts.machine, MACHINE_X64);
        EXPECT_EQ(source.facts.nMachineLine, 4u);
        EXPECT_TRUE(source.facts.hasComdat);
    }

    const std::string program = ProgramImage();
    ExactBytes exact(program, program.size());
    SymbolSource source;
    std::string problem;
    EXPECT_FALSE(ReadSymbolSource(exact.p.get(), exact.size, &source, &problem));
    EXPECT_NE(problem.find("a program or DLL"), std::string::npos) << problem;
}

// A library in Microsoft's layout: the first linker member (big-endian
// offsets of each symbol's member), the second (every member's offset in
// file order, then each symbol's member number from 1), then the members.
struct IndexedLibrary {
    std::string bytes;
    size_t firstAt = 0, secondAt = 0;  // the linker members' headers
    std::vector<size_t> memberAt;
};

IndexedLibrary Indexed(const std::vector<std::string> &objects, bool second) {
    const size_t kSymbolsEach = 2;
    const size_t cSymbols = kSymbolsEach * objects.size();
    std::string names;
    for (size_t i = 0; i < cSymbols; ++i)
        names += "?F" + std::to_string(i) + "@@YAXXZ" + '\0';
    const size_t cbFirst = 4 + 4 * cSymbols + names.size();
    const size_t cbSecond = 4 + 4 * objects.size() + 4 + 2 * cSymbols + names.size();
    IndexedLibrary lib;
    lib.firstAt = 8;
    size_t at = 8 + 60 + cbFirst + cbFirst % 2;
    if (second) {
        lib.secondAt = at;
        at += 60 + cbSecond + cbSecond % 2;
    }
    for (const std::string &object : objects) {
        lib.memberAt.push_back(at);
        at += 60 + object.size() + object.size() % 2;
    }
    std::string first(4 + 4 * cSymbols, '\0'), index(4 + 4 * objects.size() + 4 + 2 * cSymbols, '\0');
    Put32(&first, 0, static_cast<uint32_t>(cSymbols), true);
    Put32(&index, 0, static_cast<uint32_t>(objects.size()));
    Put32(&index, 4 + 4 * objects.size(), static_cast<uint32_t>(cSymbols));
    for (size_t i = 0; i < objects.size(); ++i)
        Put32(&index, 4 + 4 * i, static_cast<uint32_t>(lib.memberAt[i]));
    for (size_t i = 0; i < cSymbols; ++i) {
        Put32(&first, 4 + 4 * i, static_cast<uint32_t>(lib.memberAt[i / kSymbolsEach]), true);
        Put16(&index, 8 + 4 * objects.size() + 2 * i, static_cast<uint16_t>(1 + i / kSymbolsEach));
    }
    std::vector<std::pair<std::string, std::string>> members = {{"/", first + names}};
    if (second)
        members.emplace_back("/", index + names);
    for (size_t i = 0; i < objects.size(); ++i)
        members.emplace_back("m" + std::to_string(i) + ".obj/", objects[i]);
    lib.bytes = Archive(members);
    return lib;
}

// The linker members and the members must agree: every offset either
// gives is an object member's header (the second lists them all, in order),
// and every member number is one of the second's.
TEST(CoffReader, LinkerMembersThatDisagreeWithTheMembersAreRefused) {
    const std::string x86 = ReadAll(Fixture("a-x86.obj"));
    const std::string b86 = ReadAll(Fixture("b-x86.obj"));
    const std::vector<std::string> objects = {x86, b86, x86};
    std::string want, problem;
    ASSERT_TRUE(
        ReadSymbolsFromBytes(Archive({{"m0.obj/", x86}, {"m1.obj/", b86}, {"m2.obj/", x86}}), &want, &problem))
        << problem;
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "both linker members" : "the first linker member");
        const IndexedLibrary lib = Indexed(objects, second);
        std::string text;
        ASSERT_TRUE(ReadSymbolsFromBytes(lib.bytes, &text, &problem)) << problem;
        EXPECT_TRUE(text == want);
        // Cut behind the linker members and behind each member but the last.
        for (const size_t cut : lib.memberAt) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            EXPECT_FALSE(ReadSymbolsFromBytes(lib.bytes, &text, &problem, cut));
            EXPECT_NE(problem.find("linker member (at offset "), std::string::npos) << problem;
            EXPECT_NE(
                problem.find("names a member at offset " + std::to_string(cut) + ", past the end of the file"),
                std::string::npos)
                << problem;
        }
    }

    const IndexedLibrary lib = Indexed(objects, true);
    const size_t firstOffsets = lib.firstAt + 60 + 4;
    const size_t memberOffsets = lib.secondAt + 60 + 4;
    const size_t numbers = memberOffsets + 4 * objects.size() + 4;
    const auto edited = [&](const std::function<void(std::string *)> &edit) {
        std::string bytes = lib.bytes;
        edit(&bytes);
        return bytes;
    };
    const struct {
        const char *label;
        std::string bytes;
        std::string says;
    } cases[] = {
        {"FirstNamesTheMiddleOfAMember", edited([&](std::string *b) {
             Put32(b, firstOffsets + 4, static_cast<uint32_t>(lib.memberAt[0] + 2), true);
         }),
         "the library: its first linker member (at offset 8) names a member at offset " +
             std::to_string(lib.memberAt[0] + 2) + ", where no object member's header starts"},
        {"FirstNamesTheSecond",
         edited([&](std::string *b) { Put32(b, firstOffsets, static_cast<uint32_t>(lib.secondAt), true); }),
         "names a member at offset " + std::to_string(lib.secondAt) + ", where no object member's header starts"},
        {"FirstPastTheEnd", edited([&](std::string *b) { Put32(b, firstOffsets + 8, 0x7FFFFFF0u, true); }),
         "names a member at offset 2147483632, past the end of the file"},
        {"FirstCountTooLarge", edited([&](std::string *b) { Put32(b, firstOffsets - 4, 0x10000000u, true); }),
         "its first linker member (at offset 8) lists 268435456 symbols, whose offsets run past its end"},
        {"SecondOutOfOrder", edited([&](std::string *b) {
             Put32(b, memberOffsets, static_cast<uint32_t>(lib.memberAt[1]));
             Put32(b, memberOffsets + 4, static_cast<uint32_t>(lib.memberAt[0]));
         }),
         "its second linker member (at offset " + std::to_string(lib.secondAt) + ") names offset " +
             std::to_string(lib.memberAt[1]) + " as member 1, which is at offset " +
             std::to_string(lib.memberAt[0])},
        {"SecondNamesTheMiddleOfAMember",
         edited([&](std::string *b) { Put32(b, memberOffsets + 8, static_cast<uint32_t>(lib.memberAt[2] - 1)); }),
         "names a member at offset " + std::to_string(lib.memberAt[2] - 1) + ", where no object member's"},
        {"SecondListsFewerThanThereAre", lib.bytes + MemberHeader("extra.obj/", x86.size()) + x86,
         "lists 3 members, the library holds 4 (the first one not listed is at offset " +
             std::to_string(lib.bytes.size()) + ")"},
        {"MemberNumberZero", edited([&](std::string *b) { Put16(b, numbers + 2, 0); }),
         "names member 0 for symbol 1, which is none of its 3 members"},
        {"MemberNumberPastTheMembers", edited([&](std::string *b) { Put16(b, numbers + 10, 4); }),
         "names member 4 for symbol 5, which is none of its 3 members"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::string text;
        EXPECT_FALSE(ReadSymbolsFromBytes(c.bytes, &text, &problem));
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    }
}

TEST(CoffReader, LongMemberNamesComeFromTheNameTable) {
    const std::string x64 = ReadAll(Fixture("a-x64.obj"));
    const std::string arm = ReadAll(Fixture("arm64.obj"));
    // The first name has 29 characters and a terminator, which puts the second at offset 30. That
    // is why the members below are called "/0" and "/30"; changing the first name means changing
    // the second number.
    const std::string names =
        std::string("a-rather-long-member-name.obj") + '\0' + "arm64-with-a-long-name.obj" + '\0';
    std::string text, problem;
    // The ARM64 member is there to be refused, since the refusal is what brings a member's name
    // into a message. The x64 member ahead of it has to be accepted for the reader to get that
    // far.
    EXPECT_FALSE(ReadSymbolsFromBytes(
        Archive({{"/", std::string(4, '\0')}, {"//", names}, {"/0", x64}, {"/30", arm}}), &text, &problem));
    EXPECT_NE(problem.find("library member 'arm64-with-a-long-name.obj'"), std::string::npos) << problem;
}

// A library's members are read on several threads, each apart from the
// others, then taken in order: the text and the failure told must be those
// of reading them one by one, wherever in the library the failure is (the
// mixed machine names the first member's, a damaged header comes after
// every member before it).
TEST(CoffReader, LibrariesReadOnAnyThreadsGiveTheTextAndFailureOfOneThread) {
    const std::string x86 = ReadAll(Fixture("a-x86.obj"));
    const std::string x64 = ReadAll(Fixture("a-x64.obj"));
    constexpr size_t kMembers = 70;
    struct Case {
        const char *label;
        size_t at;          // the member that is wrong, kMembers for none
        std::string bytes;  // in its place
        std::string says;   // in the message
    };
    const Case cases[] = {
        {"AllGood", kMembers, "", ""},
        {"OtherMachineEarly", 3, x64, "that of library member 'm0.obj' at offset 8 is i386"},
        {"OtherMachineLate", 66, x64, "that of library member 'm0.obj' at offset 8 is i386"},
        {"TextMember", 41, "just words\r\n", "not a COFF object"},
        {"CutObject", 17, x86.substr(0, x86.size() - 3), "string table"},
        {"FirstMember", 0, "just words\r\n", "library member 'm0.obj' at offset 8"},
    };
    for (const Case &c : cases) {
        std::vector<std::pair<std::string, std::string>> members;
        for (size_t i = 0; i < kMembers; ++i)
            members.emplace_back("m" + std::to_string(i) + ".obj/", i == c.at ? c.bytes : x86);
        std::string library = Archive(members);
        std::string damaged = library + std::string(60, 'x');  // a header behind the last member
        for (const std::string *bytes : {&library, &damaged}) {
            std::string wantText, wantProblem;
            const bool wantOk = [&] {
                WorkerLimitScope scope(1);
                return ReadSymbolsFromBytes(*bytes, &wantText, &wantProblem);
            }();
            EXPECT_EQ(wantOk, c.at == kMembers && bytes == &library) << c.label << ": " << wantProblem;
            if (c.at < kMembers) {
                EXPECT_NE(wantProblem.find(c.says), std::string::npos) << c.label << ": " << wantProblem;
                EXPECT_NE(wantProblem.find("'m" + std::to_string(c.at) + ".obj'"), std::string::npos)
                    << c.label << ": " << wantProblem;
            } else if (bytes == &damaged) {
                EXPECT_NE(wantProblem.find("the library: the member header at offset " +
                                           std::to_string(library.size()) + " is damaged"),
                          std::string::npos)
                    << wantProblem;
            }
            for (unsigned threads : {2u, 3u, 8u}) {
                SCOPED_TRACE(testing::Message() << c.label << (bytes == &damaged ? ", damaged header" : "") << ", "
                                                << threads << " threads");
                WorkerLimitScope scope(threads);
                std::string text, problem;
                EXPECT_EQ(ReadSymbolsFromBytes(*bytes, &text, &problem), wantOk);
                EXPECT_EQ(problem, wantProblem);
                EXPECT_TRUE(text == wantText);
                // The source the conversion reads, from the loaded block.
                TextBlock block{};
                block.hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes->size() + 32);
                block.pText = static_cast<char *>(GlobalLock(block.hMem));
                std::memcpy(block.pText, bytes->data(), bytes->size());
                block.cbText = static_cast<DWORD>(bytes->size());
                ConversionError error;
                SymbolSource source;
                EXPECT_EQ(ReadSymbolSourceOfBlock(&block, &source, &error), wantOk);
                EXPECT_EQ(error.problem, wantProblem);
                if (wantOk) {
                    EXPECT_TRUE(ObjectTextForm(source) == wantText);
                }
            }
        }
    }
}

// The whole conversion in this process, as the front ends run it: the core
// on the bytes, as the command line calls it, and the dialog's path, which
// must write what the core gives.
class CoffConversion : public TempDirTest {
protected:
    struct Result {
        ConversionOutcome outcome;
        std::string output;
        std::map<std::string, std::string> chosen;  // prototype name -> symbol or ""
        std::string told;                           // each line's rivals and what was passed over
        std::string problem;                        // why the listing cannot be read
        std::vector<CapturedReport> reports;        // what the dialog's path showed
    };

    Result Convert(const std::string &include, const std::string &listing,
                   ComdatLookupMode mode = COMDAT_LOOKUP_INDEXED) {
        Result result;
        TextBlock listingBlock = BlockWithText(listing);
        ConversionError error;
        SymbolSource source;
        char problem[kProblemTextSize];
        if (!ReadSymbolSourceOfBlock(&listingBlock, &source, &error)) {
            result.outcome = CONVERSION_BAD_LISTING;
            result.problem = error.problem;
        } else if (SymbolSourceLinesProblem(source, problem, sizeof problem)) {
            // Refused by each front end before it converts.
            result.outcome = CONVERSION_LISTING_LINES;
            result.problem = problem;
        } else {
            ConversionOptions options;
            options.lookupMode = mode;
            options.describeLines = true;
            options.keepAllLines = true;
            const ConversionResult converted =
                ConvertIncludeText(BlockWithText(include), std::move(source), options);
            result.outcome = converted.outcome;
            if (converted.output.Data() != nullptr)
                result.output.assign(converted.output.Data(), converted.output.Size());
            for (const std::vector<ProtoLine> &run : converted.lines)
                for (const ProtoLine &line : run) {
                    result.chosen[line.name] = line.symbol;
                    result.told += line.name + ": " + std::to_string(line.cMatches) + " matches, passed " +
                                   std::to_string(line.fPassed) + "\n";
                }
        }

        WriteFileBytes("include.inc", include);
        WriteFileBytes("listing.bin", listing);
        // A run that writes nothing leaves no output behind.
        fs::remove("out.txt");
        std::strcpy(DumpbinName, "listing.bin");
        std::memset(&HeaderLines, 0, sizeof HeaderLines);
        {
            ReportCapture capture;
            RunLineJob(nullptr, "include.inc", &HeaderLines, "out.txt", ConvertPrototypes);
            result.reports = capture.reports();
        }
        EXPECT_EQ(ReadFileBytes("out.txt"), result.output);
        return result;
    }
};

// Gives each name the same convention and parameter, whatever the real function takes, so the
// tests using it depend on matching by name.
std::string Prototypes(const std::vector<std::string> &names) {
    std::string text = "; prototypes\r\n";
    for (const std::string &name : names)
        text += name + " PROTO C :DWORD\r\n";
    return text;
}

const std::vector<std::string> kFixtureNames = {
    "AddInts", "UsesTripled", "Tripled",    "HiddenAddress", "CVersion",       "Gcd",       "Square",
    "Scale",   "Area",        "Next",       "UseCounterish", "CallsElsewhere", "Elsewhere", "Counter",
    "Hidden",  "Shared",      "UseSharedA", "UseSharedB",    "Reset",          "Missing"};

// One binary held against the listings of the same code. The two sets are exact: a difference that
// is not named fails the test, and so does a named difference that no longer occurs.
struct FileVsListingCase {
    const char *label;
    std::string binary;                 // object or library
    std::vector<std::string> listings;  // its members' rendered listings, in order
    std::set<std::string> listingOnly;  // listed, yet cannot link
    std::set<std::string> fileOnly;     // can link, yet not listed
};

// GoogleTest finds this by its name and the argument's type. Without it a parameter would be
// printed as a dump of the structure's bytes.
void PrintTo(const FileVsListingCase &c, std::ostream *os) { *os << c.label; }

class CoffFileVsListing : public CoffConversion, public ::testing::WithParamInterface<FileVsListingCase> {};

TEST_P(CoffFileVsListing, ConvertAlikeExceptWhereTheListingCannotTell) {
    const FileVsListingCase &c = GetParam();
    const std::string include = c.binary == "mathlib.obj"
                                    ? ReadAll(fs::path(SYMBRIDGE_SOURCE_DIR) / "examples" / "mathlib.inc")
                                    : Prototypes(kFixtureNames);
    std::string listing;
    for (const std::string &name : c.listings)
        listing += ReadAll(Fixture(name));
    // The same include goes through both runs, so both should report the same prototypes; the at()
    // below depends on that.
    const Result fromFile = Convert(include, ReadAll(Fixture(c.binary)));
    const Result fromListing = Convert(include, listing);
    ASSERT_EQ(fromFile.outcome, CONVERSION_WRITTEN);
    ASSERT_EQ(fromListing.outcome, CONVERSION_WRITTEN);

    std::set<std::string> listingOnly, fileOnly;
    for (const auto &[name, symbol] : fromFile.chosen) {
        const std::string &listed = fromListing.chosen.at(name);
        // Where both sides chose a symbol, it must be the same one. A name found by one side goes
        // into that side's set: Tripled gets "" from a-x86.obj and a symbol from its listing, so
        // it lands in listingOnly. A name neither side converts is passed over.
        if (!symbol.empty() && !listed.empty()) {
            EXPECT_EQ(symbol, listed) << name;
        } else if (!symbol.empty()) {
            fileOnly.insert(name);
        } else if (!listed.empty()) {
            listingOnly.insert(name);
        }
    }
    EXPECT_EQ(listingOnly, c.listingOnly);
    EXPECT_EQ(fileOnly, c.fileOnly);
    // Whole outputs can be equal only if no name differs, so they are compared just for the cases
    // that expect none.
    if (c.listingOnly.empty() && c.fileOnly.empty()) {
        EXPECT_EQ(fromFile.output, fromListing.output);
    }
}

// geo::Area is not a plain global function: converted from neither.
const std::set<std::string> kOutOfLine = {"AddInts", "UsesTripled",   "HiddenAddress",  "Gcd",       "Square",
                                          "Scale",   "UseCounterish", "CallsElsewhere", "UseSharedA"};

// The /bigobj object is held against the listing of the ordinary x64 object, so both object
// formats have to yield the same choices.
INSTANTIATE_TEST_SUITE_P(
    Objects, CoffFileVsListing,
    ::testing::Values(
        // The example converts the same from its object as from its listing.
        FileVsListingCase{"mathlib", "mathlib.obj", {"mathlib.dumpbin.txt"}, {}, {}},
        // A static function has a COMDAT of its own, listed; its symbol is local.
        FileVsListingCase{"a_x86", "a-x86.obj", {"a-x86.dumpbin.txt"}, {"Tripled"}, {}},
        FileVsListingCase{"a_x64", "a-x64.obj", {"a-x64.dumpbin.txt"}, {"Tripled"}, {}},
        FileVsListingCase{"a_x64_bigobj", "a-x64-bigobj.obj", {"a-x64.dumpbin.txt"}, {"Tripled"}, {}},
        // A library and its members' listings one after the other.
        FileVsListingCase{"ab_x86", "ab-x86.lib", {"a-x86.dumpbin.txt", "b-x86.dumpbin.txt"}, {"Tripled"}, {}},
        FileVsListingCase{"ab_x64", "ab-x64.lib", {"a-x64.dumpbin.txt", "b-x64.dumpbin.txt"}, {"Tripled"}, {}},
        // Without function-level COMDATs only the inline functions are listed.
        FileVsListingCase{"a_x86_nocomdat", "a-x86-nocomdat.obj", {"a-x86-nocomdat.dumpbin.txt"}, {}, kOutOfLine},
        FileVsListingCase{"a_x64_nocomdat", "a-x64-nocomdat.obj", {"a-x64-nocomdat.dumpbin.txt"}, {}, kOutOfLine}),
    [](const ::testing::TestParamInfo<FileVsListingCase> &info) { return std::string(info.param.label); });

// An object's candidates are read by the lookups as the COMDAT lines DUMPBIN
// prints for them would be: a C++ name in parentheses, a C name bare, so
// that parentheses inside a name cut it, a C name counts only behind a "(",
// and a name too long for its line is none. Each input converts as the
// listing text it stands for, in either lookup mode.
TEST_F(CoffConversion, ObjectCandidatesAreLookedUpAsTheirListingLinesRead) {
    const std::string padded = "?Long@@YAXXZ" + std::string(1004, 'A');  // 1016 bytes
    const std::vector<std::string> symbols = {
        "?Plain@@YAXXZ",
        "?Std@@YGXH@Z",
        "?In(Paren@@YAXXZ",
        "?Closed@@YAXXZ)Behind",
        "Bare(?Plain@@YAHH@Z",
        "BareOnly",
        "?Std(@@YAXXZ",
        "?Empty@@YAXXZ(",
        padded + std::string(8, 'B'),  // 1024: the longest a line holds
        padded + std::string(9, 'B'),  // 1025: too long
        "?Plain@@YAXXZ",
    };
    std::vector<std::pair<std::string, std::string>> members;
    for (size_t i = 0; i < symbols.size(); ++i)
        members.emplace_back("m" + std::to_string(i) + ".dll/", ImportMember(0x0004, symbols[i], "m.dll"));
    const std::string library = Archive(members);
    SymbolSource source;
    std::string problem;
    ExactBytes exact(library, library.size());
    ASSERT_TRUE(ReadObjectSymbols(exact.p.get(), exact.size, &source, &problem)) << problem;
    const std::string text = ObjectTextForm(source);
    const std::string include =
        Prototypes({"Plain", "Std", "Paren", "In(Paren", "Closed", "Bare", "BareOnly", "Empty", "Long", "B)"});
    for (ComdatLookupMode mode : {COMDAT_LOOKUP_INDEXED, COMDAT_LOOKUP_LINEAR}) {
        SCOPED_TRACE(mode == COMDAT_LOOKUP_INDEXED ? "indexed" : "linear");
        const Result fromLibrary = Convert(include, library, mode);
        const Result fromText = Convert(include, text, mode);
        ASSERT_EQ(fromLibrary.outcome, CONVERSION_WRITTEN);
        EXPECT_EQ(fromLibrary.outcome, fromText.outcome);
        EXPECT_EQ(fromLibrary.output, fromText.output);
        EXPECT_EQ(fromLibrary.chosen, fromText.chosen);
        EXPECT_EQ(fromLibrary.told, fromText.told);
        // The C name's parentheses give the lookup a second Plain, whose
        // int the prototype's :DWORD chooses by its size.
        EXPECT_EQ(fromLibrary.chosen.at("Plain"), "?Plain@@YAHH@Z");
    }
}

TEST_F(CoffConversion, LibrariesAndImportLibrariesConvertTheirFunctions) {
    const Result lib =
        Convert(Prototypes({"AddInts", "UseSharedB", "Reset", "Shared"}), ReadAll(Fixture("ab-x86.lib")));
    ASSERT_EQ(lib.outcome, CONVERSION_WRITTEN);
    // Members in file order: the first member's AddInts, not the second's.
    EXPECT_EQ(lib.chosen.at("AddInts"), "?AddInts@@YAHHH@Z");
    EXPECT_EQ(lib.chosen.at("UseSharedB"), "?UseSharedB@@YAHXZ");
    EXPECT_EQ(lib.chosen.at("Reset"), "?Reset@@YAXXZ");
    EXPECT_EQ(lib.chosen.at("Shared"), "?Shared@@YAHH@Z");

    const Result imports =
        Convert(Prototypes({"AddInts", "Counter", "Gcd", "Limit"}), ReadAll(Fixture("imports-x86.lib")));
    ASSERT_EQ(imports.outcome, CONVERSION_WRITTEN);
    EXPECT_EQ(imports.chosen.at("AddInts"), "?AddInts@@YAHHH@Z");
    EXPECT_EQ(imports.chosen.at("Gcd"), "?Gcd@@YGHHH@Z");
    // A data import is no function to call, nor is a const one, whatever
    // its name looks like.
    EXPECT_EQ(imports.chosen.at("Counter"), "");
    EXPECT_EQ(imports.chosen.at("Limit"), "");
}

TEST_F(CoffConversion, AnUnreadableBinaryEndsTheConversionWithItsReasonAndWritesNothing) {
    const std::string x86 = ReadAll(Fixture("a-x86.obj"));
    const Result result = Convert(Prototypes({"AddInts"}), x86.substr(0, x86.size() / 2));
    EXPECT_EQ(result.outcome, CONVERSION_BAD_LISTING);
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.problem.find("the object: its"), std::string::npos) << result.problem;
    // The dialog's path shows it, under the listing's name.
    ASSERT_EQ(result.reports.size(), 1u);
    EXPECT_EQ(result.reports[0].caption, "Symbridge: cannot read listing.bin");
    EXPECT_EQ(result.reports[0].text, result.problem);
}

// Widens each byte to a 16-bit unit with a zero high half: "a" becomes 61 00, or 00 61 with
// bigEndian set. That is true UTF-16 only for characters whose code equals their byte, such as
// ASCII.
std::string Utf16Le(const std::string &bytes, bool mark, bool bigEndian = false) {
    std::string out;
    if (mark)
        out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : bytes) {
        if (bigEndian)
            out += '\0';
        out += c;
        if (!bigEndian)
            out += '\0';
    }
    return out;
}

TEST_F(CoffConversion, MarkedLittleEndianUtf16ListingIsReadAsItsTextOtherUtf16AsBytes) {
    const std::string include = ReadAll(fs::path(SYMBRIDGE_SOURCE_DIR) / "examples" / "mathlib.inc");
    const std::string listing = ReadAll(fs::path(SYMBRIDGE_SOURCE_DIR) / "examples" / "mathlib.dumpbin.txt");
    const Result asBytes = Convert(include, listing);
    ASSERT_EQ(asBytes.outcome, CONVERSION_WRITTEN);
    ASSERT_NE(asBytes.output, include);

    const Result marked = Convert(include, Utf16Le(listing, true));
    EXPECT_EQ(marked.outcome, CONVERSION_WRITTEN);
    EXPECT_EQ(marked.output, asBytes.output);

    // Read as bytes they hold no CR LF line: that is told, and nothing is
    // written, rather than the include copied as if no function were there.
    for (const std::string &other : {Utf16Le(listing, false), Utf16Le(listing, true, true)}) {
        const Result r = Convert(include, other);
        EXPECT_EQ(r.outcome, CONVERSION_LISTING_LINES);
        EXPECT_FALSE(fs::exists("out.txt"));
    }
}

TEST(CoffUtf16, CharactersTheCodePageLacksBecomeQuestionMarks) {
    // "a", e acute, the euro sign, A macron, a surrogate pair (one "?" per
    // unit, as Windows converts it), "z", a cut unit.
    const std::string bytes(
        "\xFF\xFE"
        "a\0"
        "\xE9\0"
        "\xAC\x20"
        "\x00\x01"
        "\x3D\xD8\x00\xDE"
        "z\0"
        "q",
        17);
    std::string text, problem;
    ASSERT_TRUE(
        Utf16ListingToAnsi(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &text, &problem));
    // The first question mark is U+0100, the next two are the surrogates D83D and DE00, and the
    // last is the lone byte "q", which has no second half. The euro sign, 20AC, becomes 0x80 as in
    // Windows-1252. The input's length, 17, is spelled out because its zero bytes would end the
    // string early.
    EXPECT_EQ(text, "a\xE9\x80???z?");
}

}  // namespace
