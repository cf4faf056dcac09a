#include "protoconv/coff.h"

#include "protoconv/listingtext.h"
#include "protoconv/symbolsource.h"

#include "textkit/parallel.h"
#include "textkit/textblock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMachineAmd64 = 0x8664;

constexpr uint8_t kClassExternal = 2;
constexpr uint32_t kSectionCode = 0x00000020;
constexpr uint32_t kSectionInitialized = 0x00000040;
constexpr uint32_t kSectionUninitialized = 0x00000080;

constexpr size_t kFileHeaderSize = 20;
constexpr size_t kBigObjHeaderSize = 56;
constexpr size_t kImportHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kRelocationSize = 10;
constexpr size_t kArchiveHeaderSize = 60;

const unsigned char kArchiveMagic[8] = {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};
const unsigned char kThinArchiveMagic[8] = {'!', '<', 't', 'h', 'i', 'n', '>', '\n'};
// The class identifier that marks an anonymous object as /bigobj.
const unsigned char kBigObjClass[16] = {0xC7, 0xA1, 0xBA, 0xD1, 0xEE, 0xBA, 0xA9, 0x4B,
                                        0xAF, 0x20, 0xFA, 0xF6, 0x6A, 0xA4, 0xDC, 0xB8};

uint16_t Read16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Machine types that other tools write into COFF headers; their first two
// bytes never begin a text listing.
const char *OtherMachineName(uint16_t machine) {
    switch (machine) {
    case 0x0000:
        return "unknown";
    case 0x01C0:
        return "ARM";
    case 0x01C2:
        return "ARM Thumb";
    case 0x01C4:
        return "ARM Thumb-2";
    case 0xAA64:
        return "ARM64";
    case 0xA641:
        return "ARM64EC";
    case 0xA64E:
        return "ARM64X";
    case 0x0200:
        return "IA64";
    case 0x0162:
        return "MIPS R3000";
    case 0x0166:
        return "MIPS R4000";
    case 0x0168:
        return "MIPS R10000";
    case 0x0169:
        return "MIPS WCE";
    case 0x0266:
        return "MIPS16";
    case 0x0366:
        return "MIPS FPU";
    case 0x0466:
        return "MIPS16 FPU";
    case 0x01A2:
        return "SH3";
    case 0x01A3:
        return "SH3 DSP";
    case 0x01A6:
        return "SH4";
    case 0x01A8:
        return "SH5";
    case 0x01D3:
        return "AM33";
    case 0x01F0:
        return "PowerPC";
    case 0x01F1:
        return "PowerPC FP";
    case 0x0184:
        return "Alpha";
    case 0x0284:
        return "Alpha64";
    case 0x0EBC:
        return "EFI byte code";
    case 0x9041:
        return "M32R";
    default:
        return nullptr;
    }
}

bool IsSupportedMachine(uint16_t machine) { return machine == kMachineI386 || machine == kMachineAmd64; }

std::string MachineText(uint16_t machine) {
    if (machine == kMachineI386)
        return "i386 (0x14C)";
    if (machine == kMachineAmd64)
        return "AMD64 (0x8664)";
    const char *name = OtherMachineName(machine);
    return std::string(name != nullptr ? name : "unknown") + " (" + Hex(machine) + ")";
}

std::string UnsupportedMachine(uint16_t machine) {
    return "machine type " + MachineText(machine) + " is not supported; only i386 (0x14C) and AMD64 (0x8664) are";
}

// A name a listing line can carry: no control bytes (a CR or LF would start a
// line of its own) and not empty.
bool IsListableName(const unsigned char *p, size_t cch) {
    if (cch == 0)
        return false;
    for (size_t i = 0; i < cch; ++i)
        if (p[i] < 0x20 || p[i] == 0x7F)
            return false;
    return true;
}

// A member's name for messages: the header's, or the long-name table's
// entry it points to; only printable bytes are kept.
std::string MemberName(const unsigned char *pHeader, const unsigned char *pLongNames, size_t cbLongNames) {
    std::string raw(reinterpret_cast<const char *>(pHeader), 16);
    while (!raw.empty() && raw.back() == ' ')
        raw.pop_back();
    if (raw.size() > 1 && raw[0] == '/' && raw[1] >= '0' && raw[1] <= '9') {
        uint64_t at = 0;
        size_t i = 1;
        for (; i < raw.size() && raw[i] >= '0' && raw[i] <= '9' && at < (1ull << 40); ++i)
            at = at * 10 + (raw[i] - '0');
        if (i == raw.size() && pLongNames != nullptr && at < cbLongNames) {
            size_t end = static_cast<size_t>(at);
            while (end < cbLongNames && pLongNames[end] != 0 && pLongNames[end] != '\n')
                ++end;
            raw.assign(reinterpret_cast<const char *>(pLongNames + at), end - static_cast<size_t>(at));
        }
    }
    if (!raw.empty() && raw.back() == '/' && raw != "/" && raw != "//")
        raw.pop_back();
    std::string shown;
    for (const char c : raw)
        shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\'' ? '?' : c);
    return shown;
}

// One object or member: its bytes and how messages name it, worked out only
// for a message (a library's thousands of members need none).
struct Unit {
    const unsigned char *p;
    size_t cb;
    const char *pszWhole = nullptr;  // "the object", "the library"; else a member:
    const unsigned char *pHeader = nullptr;
    size_t at = 0;  // where its header is in the library
    const unsigned char *pLongNames = nullptr;
    size_t cbLongNames = 0;

    // "the object", or "library member 'x.obj' at offset N".
    std::string Where() const {
        if (pszWhole != nullptr)
            return pszWhole;
        return "library member '" + MemberName(pHeader, pLongNames, cbLongNames) + "' at offset " +
               std::to_string(at);
    }
};

// One symbol an object or import member defines, as read.
struct RawSymbol {
    const unsigned char *pName;
    uint32_t cchName;
    uint32_t nSymbol;
    SymbolKind kind;
};

// What one object or library member gave, read apart from the others: its
// symbols, the machine it declared, and its failure, before or after
// declaring it. Only once the members before it are known can its machine
// be checked against theirs, as a read of the members one after another
// does.
struct MemberRead {
    std::vector<RawSymbol> symbols;
    bool import = false;
    bool declared = false;
    uint16_t machine = 0;
    bool failed = false;
    std::string problem;
};

// Every unit read, in file order, up to and including the one that failed.
struct UnitsRead {
    std::vector<Unit> units;
    std::vector<MemberRead> reads;
};

class Reader {
public:
    explicit Reader(std::string *pProblem) : m_problem(pProblem) {}

    // Reads one unit into *pRead, its machine declared rather than checked
    // against the other members'.
    static void ReadMember(const Unit &unit, bool inArchive, MemberRead *pRead) {
        Reader reader(&pRead->problem);
        reader.m_member = pRead;
        pRead->failed = !reader.ReadUnit(unit, inArchive);
    }

    bool ReadFile(const unsigned char *p, size_t cb, UnitsRead *pRead) {
        if (cb >= sizeof kArchiveMagic && std::memcmp(p, kArchiveMagic, sizeof kArchiveMagic) == 0)
            return ReadArchive(p, cb, pRead);
        pRead->units.push_back({p, cb, "the object"});
        pRead->reads.resize(1);
        ReadMember(pRead->units[0], false, &pRead->reads[0]);
        if (pRead->reads[0].failed)
            *m_problem = pRead->reads[0].problem;
        return !pRead->reads[0].failed;
    }

private:
    std::string *m_problem;
    MemberRead *m_member = nullptr;  // the unit being read
    bool m_haveMachine = false;
    uint16_t m_machine = 0;
    std::string m_machineWhere;

    bool Fail(const Unit &unit, const std::string &what) {
        *m_problem = unit.Where() + ": " + what;
        return false;
    }

    bool AcceptMachine(const Unit &unit, uint16_t machine) {
        if (!IsSupportedMachine(machine))
            return Fail(unit, UnsupportedMachine(machine));
        m_member->declared = true;
        m_member->machine = machine;
        return true;
    }

    // The first machine is the library's; any other is refused.
    bool TakeMachine(const Unit &unit, uint16_t machine) {
        if (m_haveMachine && machine != m_machine)
            return Fail(unit, "its machine type is " + MachineText(machine) + ", that of " + m_machineWhere +
                                  " is " + MachineText(m_machine) + "; a library holds one machine type");
        if (!m_haveMachine) {
            m_haveMachine = true;
            m_machine = machine;
            m_machineWhere = unit.Where();
        }
        return true;
    }

    bool ReadUnit(const Unit &unit, bool inArchive) {
        if (unit.cb < 2)
            return Fail(unit, inArchive ? "it is not a COFF object (" + std::to_string(unit.cb) + " bytes)"
                                        : "not a DUMPBIN listing, COFF object or library");
        const uint16_t first = Read16(unit.p);
        if (unit.cb >= 4 && first == 0 && Read16(unit.p + 2) == 0xFFFF)
            return ReadAnonymous(unit);
        if (IsSupportedMachine(first))
            return ReadObject(unit, false);
        if (OtherMachineName(first) != nullptr && first != 0)
            return Fail(unit, UnsupportedMachine(first));
        return Fail(unit, inArchive ? "it is not a COFF object" : "not a DUMPBIN listing, COFF object or library");
    }

    bool ReadAnonymous(const Unit &unit) {
        if (unit.cb < 8)
            return Fail(unit, "its anonymous object header is cut short (" + std::to_string(unit.cb) + " of " +
                                  std::to_string(kImportHeaderSize) + " bytes)");
        const uint16_t version = Read16(unit.p + 4);
        if (version == 0)
            return ReadImport(unit);
        if (unit.cb < 28 || version < 2 || std::memcmp(unit.p + 12, kBigObjClass, sizeof kBigObjClass) != 0) {
            if (unit.cb < 28)
                return Fail(unit,
                            "its anonymous object header is cut short (" + std::to_string(unit.cb) + " bytes)");
            return Fail(unit,
                        "it is an anonymous object that is neither /bigobj nor an import member "
                        "(such as a /GL object for link-time code generation), which holds no symbol table");
        }
        return ReadObject(unit, true);
    }

    bool ReadImport(const Unit &unit) {
        if (unit.cb < kImportHeaderSize)
            return Fail(unit, "its import header is cut short (" + std::to_string(unit.cb) + " of " +
                                  std::to_string(kImportHeaderSize) + " bytes)");
        const uint16_t machine = Read16(unit.p + 6);
        const uint32_t cbData = Read32(unit.p + 12);
        if (cbData > unit.cb - kImportHeaderSize)
            return Fail(unit, "its import data (" + std::to_string(cbData) + " bytes) runs past its end (" +
                                  std::to_string(unit.cb - kImportHeaderSize) + " bytes after the header)");
        const unsigned char *pData = unit.p + kImportHeaderSize;
        const void *pNameEnd = std::memchr(pData, 0, cbData);
        if (pNameEnd == nullptr)
            return Fail(unit, "its import data holds no terminated symbol name");
        const size_t cchName = static_cast<const unsigned char *>(pNameEnd) - pData;
        if (cchName == 0)
            return Fail(unit, "the symbol name in its import data is empty");
        const unsigned char *pDll = pData + cchName + 1;
        const void *pDllEnd = std::memchr(pDll, 0, cbData - cchName - 1);
        if (pDllEnd == nullptr)
            return Fail(unit, "its import data holds no terminated DLL name");
        if (pDllEnd == pDll)
            return Fail(unit, "the DLL name in its import data is empty");
        // The word after the hint: bits 0-1 the kind (0 code, 1 data, 2
        // const), bits 2-4 how the DLL's name is formed from the symbol's
        // (ordinal, name, no prefix, undecorated, a name of its own).
        const uint16_t kinds = Read16(unit.p + 18);
        if ((kinds & 3) == 3)
            return Fail(unit,
                        "the type field of its import header is 3, which is none of code (0), data (1) "
                        "and const (2)");
        if (((kinds >> 2) & 7) > 4)
            return Fail(unit, "the name type field of its import header is " + std::to_string((kinds >> 2) & 7) +
                                  ", which is none of 0 to 4");
        if (!AcceptMachine(unit, machine))
            return false;
        m_member->import = true;
        if (IsListableName(pData, cchName))
            m_member->symbols.push_back(
                {pData, static_cast<uint32_t>(cchName), 0, (kinds & 3) == 0 ? SYMBOL_CODE : SYMBOL_DATA});
        return true;
    }

    static bool RangeFits(uint64_t offset, uint64_t cb, size_t cbUnit) {
        return offset <= cbUnit && cb <= cbUnit - offset;
    }

    bool ReadObject(const Unit &unit, bool bigObj) {
        const size_t cbHeader = bigObj ? kBigObjHeaderSize : kFileHeaderSize;
        if (unit.cb < cbHeader)
            return Fail(unit, std::string("its ") + (bigObj ? "/bigobj " : "") + "file header is cut short (" +
                                  std::to_string(unit.cb) + " of " + std::to_string(cbHeader) + " bytes)");
        uint16_t machine;
        uint64_t cSections, symbolsAt, cSymbols, sectionsAt;
        if (bigObj) {
            machine = Read16(unit.p + 6);
            cSections = Read32(unit.p + 44);
            symbolsAt = Read32(unit.p + 48);
            cSymbols = Read32(unit.p + 52);
            sectionsAt = kBigObjHeaderSize;
        } else {
            machine = Read16(unit.p);
            cSections = Read16(unit.p + 2);
            symbolsAt = Read32(unit.p + 8);
            cSymbols = Read32(unit.p + 12);
            sectionsAt = kFileHeaderSize + Read16(unit.p + 16);
        }
        if (!AcceptMachine(unit, machine))
            return false;

        if (!RangeFits(sectionsAt, cSections * kSectionHeaderSize, unit.cb))
            return Fail(unit, "its section table (" + std::to_string(cSections) + " sections at offset " +
                                  std::to_string(sectionsAt) + ") runs past its end (" + std::to_string(unit.cb) +
                                  " bytes)");
        const unsigned char *pSections = unit.p + sectionsAt;
        for (uint64_t i = 0; i < cSections; ++i) {
            const unsigned char *s = pSections + i * kSectionHeaderSize;
            const uint32_t cbRaw = Read32(s + 16), rawAt = Read32(s + 20);
            const uint32_t relocsAt = Read32(s + 24);
            const uint16_t cRelocs = Read16(s + 32);
            const uint32_t flags = Read32(s + 36);
            if (rawAt != 0 && (flags & kSectionUninitialized) == 0 && !RangeFits(rawAt, cbRaw, unit.cb))
                return Fail(unit, "the data of section " + std::to_string(i + 1) + " (" + std::to_string(cbRaw) +
                                      " bytes at offset " + std::to_string(rawAt) + ") runs past its end (" +
                                      std::to_string(unit.cb) + " bytes)");
            if (cRelocs != 0 && !RangeFits(relocsAt, static_cast<uint64_t>(cRelocs) * kRelocationSize, unit.cb))
                return Fail(unit, "the relocation table of section " + std::to_string(i + 1) + " (" +
                                      std::to_string(cRelocs) + " entries at offset " + std::to_string(relocsAt) +
                                      ") runs past its end (" + std::to_string(unit.cb) + " bytes)");
        }

        if (symbolsAt == 0 && cSymbols == 0)
            return true;
        const uint64_t cbSymbol = bigObj ? 20 : 18;
        if (!RangeFits(symbolsAt, cSymbols * cbSymbol, unit.cb))
            return Fail(unit, "its symbol table (" + std::to_string(cSymbols) + " symbols at offset " +
                                  std::to_string(symbolsAt) + ") runs past its end (" + std::to_string(unit.cb) +
                                  " bytes)");
        const uint64_t stringsAt = symbolsAt + cSymbols * cbSymbol;
        if (!RangeFits(stringsAt, 4, unit.cb))
            return Fail(unit, "its string table's size (at offset " + std::to_string(stringsAt) +
                                  ") lies past its end (" + std::to_string(unit.cb) + " bytes)");
        const uint32_t cbStrings = Read32(unit.p + stringsAt);
        if (cbStrings < 4 || !RangeFits(stringsAt, cbStrings, unit.cb))
            return Fail(unit, "its string table (" + std::to_string(cbStrings) + " bytes at offset " +
                                  std::to_string(stringsAt) + ") " +
                                  (cbStrings < 4 ? std::string("is smaller than its own size field")
                                                 : "runs past its end (" + std::to_string(unit.cb) + " bytes)"));
        const unsigned char *pStrings = unit.p + stringsAt;
        const unsigned char *pSymbols = unit.p + symbolsAt;

        for (uint64_t i = 0; i < cSymbols;) {
            const unsigned char *sym = pSymbols + i * cbSymbol;
            // The small header's numbers from 0xFF00 up are the special
            // (negative) ones; below that they count up to 65,279 sections.
            const uint16_t small = Read16(sym + 12);
            const int64_t section = bigObj ? static_cast<int32_t>(Read32(sym + 12))
                                           : (small >= 0xFF00 ? static_cast<int64_t>(small) - 0x10000 : small);
            const uint8_t storageClass = sym[cbSymbol - 2];
            const uint8_t cAux = sym[cbSymbol - 1];
            if (cAux > cSymbols - i - 1)
                return Fail(unit, "the auxiliary records of symbol " + std::to_string(i) +
                                      " run past the end of its symbol table (" + std::to_string(cSymbols) +
                                      " records)");
            const unsigned char *pName = sym;
            size_t cchName;
            if (Read32(sym) == 0) {
                const uint32_t nameAt = Read32(sym + 4);
                if (nameAt < 4 || nameAt >= cbStrings)
                    return Fail(unit, "the name of symbol " + std::to_string(i) + " (offset " +
                                          std::to_string(nameAt) + ") lies outside its string table (" +
                                          std::to_string(cbStrings) + " bytes)");
                pName = pStrings + nameAt;
                const void *pEnd = std::memchr(pName, 0, cbStrings - nameAt);
                if (pEnd == nullptr)
                    return Fail(unit, "the name of symbol " + std::to_string(i) +
                                          " runs past the end of its string table");
                cchName = static_cast<const unsigned char *>(pEnd) - pName;
            } else {
                const void *pEnd = std::memchr(sym, 0, 8);
                cchName = pEnd != nullptr ? static_cast<const unsigned char *>(pEnd) - sym : 8;
            }
            // Besides the sections, 0 undefined, -1 absolute, -2 debugging.
            if (section > static_cast<int64_t>(cSections) || section < -2)
                return Fail(unit, "symbol " + std::to_string(i) + " of its symbol table names section " +
                                      std::to_string(section) + ", which is neither one of its " +
                                      std::to_string(cSections) + " sections nor 0, -1 or -2");
            if (storageClass == kClassExternal && section > 0 && IsListableName(pName, cchName)) {
                const uint32_t flags = Read32(pSections + (section - 1) * kSectionHeaderSize + 36);
                const SymbolKind kind = (flags & kSectionCode) != 0 ? SYMBOL_CODE
                                        : (flags & (kSectionInitialized | kSectionUninitialized)) != 0
                                            ? SYMBOL_DATA
                                            : SYMBOL_OTHER;
                m_member->symbols.push_back(
                    {pName, static_cast<uint32_t>(cchName), static_cast<uint32_t>(i), kind});
            }
            i += 1 + static_cast<uint64_t>(cAux);
        }
        return true;
    }

    // The decimal size of a member header: digits, then blanks.
    static bool ParseSize(const unsigned char *p, uint64_t *pSize) {
        uint64_t size = 0;
        size_t i = 0;
        for (; i < 10 && p[i] >= '0' && p[i] <= '9'; ++i)
            size = size * 10 + (p[i] - '0');
        if (i == 0)
            return false;
        for (; i < 10; ++i)
            if (p[i] != ' ')
                return false;
        *pSize = size;
        return true;
    }


    // Where the archive's own indexes are: the first linker member ("/" at
    // the start), and the second one right behind it that Microsoft's
    // librarian writes.
    struct LinkerMembers {
        bool haveFirst = false;
        bool haveSecond = false;
        Unit first{nullptr, 0};
        Unit second{nullptr, 0};
    };

    static uint32_t ReadBig32(const unsigned char *p) {
        return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
    }

    // A name "/N" is entry N of the long-name table, which must hold it.
    bool CheckLongName(const Unit &member, const unsigned char *pLongNames, size_t cbLongNames) {
        const unsigned char *h = member.pHeader;
        if (h[0] != '/' || h[1] < '0' || h[1] > '9')
            return true;
        uint64_t at = 0;
        size_t i = 1;
        for (; i < 16 && h[i] >= '0' && h[i] <= '9'; ++i)
            at = at * 10 + (h[i] - '0');
        for (; i < 16; ++i)
            if (h[i] != ' ')
                return Fail(member,
                            "its name field is neither a name nor a decimal offset into the long-name "
                            "table");
        if (pLongNames == nullptr)
            return Fail(member,
                        "its name is entry " + std::to_string(at) +
                            " of the long-name table, and no long-name table (member '//') comes before it");
        if (at >= cbLongNames)
            return Fail(member, "its name is entry " + std::to_string(at) +
                                    " of the long-name table, which holds only " + std::to_string(cbLongNames) +
                                    " bytes");
        if (pLongNames[at] == 0 || pLongNames[at] == '\n' ||
            (pLongNames[at] == '/' && (at + 1 == cbLongNames || pLongNames[at + 1] == '\n')))
            return Fail(member,
                        "its name is entry " + std::to_string(at) + " of the long-name table, which is empty");
        return true;
    }

    // The members that hold objects, in order, up to the first header that
    // cannot be read; false with its failure told then.
    bool FindMembers(const unsigned char *p, size_t cb, std::vector<Unit> *pMembers, LinkerMembers *pLinker) {
        const unsigned char *pLongNames = nullptr;
        size_t cbLongNames = 0;
        size_t at = sizeof kArchiveMagic;
        for (size_t nMember = 0; at < cb; ++nMember) {
            const Unit archive{p, cb, "the library"};
            if (cb - at < kArchiveHeaderSize)
                return Fail(archive, "the member header at offset " + std::to_string(at) + " is cut short (" +
                                         std::to_string(cb - at) + " of 60 bytes)");
            const unsigned char *h = p + at;
            uint64_t size = 0;
            if (h[58] != '`' || h[59] != '\n' || !ParseSize(h + 48, &size))
                return Fail(archive, "the member header at offset " + std::to_string(at) +
                                         " is damaged (no end mark or no decimal size)");
            const Unit member{h + kArchiveHeaderSize, 0, nullptr, h, at, pLongNames, cbLongNames};
            if (size > cb - at - kArchiveHeaderSize)
                return Fail(member, "its data (" + std::to_string(size) +
                                        " bytes) runs past the end of the file (" +
                                        std::to_string(cb - at - kArchiveHeaderSize) + " bytes left)");
            Unit body = member;
            body.cb = static_cast<size_t>(size);
            if (std::memcmp(h, "// ", 3) == 0) {
                pLongNames = body.p;
                cbLongNames = body.cb;
            } else if (h[0] == '/' && (h[1] == ' ' || h[1] == '<')) {
                // The linker's symbol indexes ("/"), and the hybrid ones;
                // only the two at the start are the archive's own, and
                // checked against its members.
                if (h[1] == ' ' && nMember == 0) {
                    pLinker->first = body;
                    pLinker->haveFirst = true;
                } else if (h[1] == ' ' && nMember == 1 && pLinker->haveFirst) {
                    pLinker->second = body;
                    pLinker->haveSecond = true;
                }
            } else if (std::memcmp(h, "__.SYMDEF", 9) == 0) {
                // A symbol index in the BSD layout.
            } else {
                if (!CheckLongName(member, pLongNames, cbLongNames))
                    return false;
                pMembers->push_back(body);
            }
            at += kArchiveHeaderSize + static_cast<size_t>(size);
            // Members start at even offsets; a file that ends before the pad
            // byte of its last member still holds that member whole.
            if ((size & 1) != 0 && at < cb)
                ++at;
        }
        return true;
    }

    // What a linker member names as a member's header offset but is none:
    // past the end, the file was cut there.
    static std::string NotAMember(uint64_t offset, size_t cb) {
        if (offset >= cb)
            return "names a member at offset " + std::to_string(offset) + ", past the end of the file (" +
                   std::to_string(cb) + " bytes); the library is cut short";
        return "names a member at offset " + std::to_string(offset) + ", where no object member's header starts";
    }

    // The linker finds members through these indexes, not by walking the
    // archive: an offset they give that is no member's means a library cut
    // at a member boundary or put together wrongly, whose members read
    // alone would convert as a success with functions missing.
    bool CheckLinkerMembers(size_t cb, const LinkerMembers &linker, const std::vector<Unit> &members) {
        const Unit library{nullptr, cb, "the library"};
        const auto isMember = [&](uint64_t offset) {
            const auto it = std::lower_bound(members.begin(), members.end(), offset,
                                             [](const Unit &u, uint64_t value) { return u.at < value; });
            return it != members.end() && it->at == offset;
        };
        if (linker.haveFirst) {
            const Unit &first = linker.first;
            const std::string where = "its first linker member (at offset " + std::to_string(first.at) + ") ";
            if (first.cb < 4)
                return Fail(library, where + "is cut short (" + std::to_string(first.cb) + " bytes)");
            const uint32_t cSymbols = ReadBig32(first.p);
            if (cSymbols > (first.cb - 4) / 4)
                return Fail(library, where + "lists " + std::to_string(cSymbols) +
                                         " symbols, whose offsets run past its end (" + std::to_string(first.cb) +
                                         " bytes)");
            // The lowest offset that is wrong: in a cut library, where the cut is.
            uint64_t wrong = UINT64_MAX;
            for (uint32_t i = 0; i < cSymbols; ++i) {
                const uint32_t offset = ReadBig32(first.p + 4 + 4 * static_cast<size_t>(i));
                if (offset < wrong && !isMember(offset))
                    wrong = offset;
            }
            if (wrong != UINT64_MAX)
                return Fail(library, where + NotAMember(wrong, cb));
        }
        if (linker.haveSecond) {
            const Unit &second = linker.second;
            const std::string where = "its second linker member (at offset " + std::to_string(second.at) + ") ";
            if (second.cb < 4)
                return Fail(library, where + "is cut short (" + std::to_string(second.cb) + " bytes)");
            const uint32_t cListed = Read32(second.p);
            if (cListed > (second.cb - 4) / 4 || second.cb - 4 - 4 * static_cast<size_t>(cListed) < 4)
                return Fail(library, where + "lists " + std::to_string(cListed) +
                                         " members, whose offsets run past its end (" + std::to_string(second.cb) +
                                         " bytes)");
            const unsigned char *pOffsets = second.p + 4;
            const unsigned char *pCount = pOffsets + 4 * static_cast<size_t>(cListed);
            const uint32_t cSymbols = Read32(pCount);
            if (cSymbols > (second.cb - 4 - 4 * static_cast<size_t>(cListed) - 4) / 2)
                return Fail(library, where + "lists " + std::to_string(cSymbols) +
                                         " symbols, whose member numbers run past its end (" +
                                         std::to_string(second.cb) + " bytes)");
            // It lists every member, in file order.
            for (size_t i = 0; i < cListed; ++i) {
                const uint32_t offset = Read32(pOffsets + 4 * i);
                if (i < members.size() && offset == members[i].at)
                    continue;
                if (!isMember(offset))
                    return Fail(library, where + NotAMember(offset, cb));
                if (i >= members.size())
                    return Fail(library, where + "lists " + std::to_string(cListed) +
                                             " members, the library holds " + std::to_string(members.size()));
                return Fail(library, where + "names offset " + std::to_string(offset) + " as member " +
                                         std::to_string(i + 1) + ", which is at offset " +
                                         std::to_string(members[i].at));
            }
            if (cListed < members.size())
                return Fail(library, where + "lists " + std::to_string(cListed) + " members, the library holds " +
                                         std::to_string(members.size()) +
                                         " (the first one not listed is at offset " +
                                         std::to_string(members[cListed].at) + ")");
            const unsigned char *pNumbers = pCount + 4;
            for (size_t i = 0; i < cSymbols; ++i) {
                const uint16_t number = Read16(pNumbers + 2 * i);
                if (number == 0 || number > cListed)
                    return Fail(library, where + "names member " + std::to_string(number) + " for symbol " +
                                             std::to_string(i) + ", which is none of its " +
                                             std::to_string(cListed) + " members");
            }
        }
        return true;
    }

    // The members are read on several threads, each apart from the others
    // (a library of thousands of objects took 27 ms on one), then taken in
    // order: the symbols, and the failure told, are those of reading them
    // one after another.
    bool ReadArchive(const unsigned char *p, size_t cb, UnitsRead *pRead) {
        std::vector<Unit> members;
        LinkerMembers linker;
        std::string headerProblem;
        const bool headersRead = FindMembers(p, cb, &members, &linker);
        if (!headersRead)
            headerProblem = *m_problem;
        else if (!CheckLinkerMembers(cb, linker, members))
            return false;
        std::vector<MemberRead> reads(members.size());
        // Members behind one that failed are not read: they are not told.
        // Nor are those behind one whose machine differs from one before
        // it in its part: the failure told is at that member or earlier.
        std::atomic<size_t> firstFailed{members.size()};
        AllocatingPassScope allocating;  // every member's symbols grow on their own
        RunRanges(members.size(), PerPartFor(members.size(), 16), [&](size_t, size_t first, size_t end) {
            const MemberRead *pFirstDeclared = nullptr;
            for (size_t i = first; i < end && i < firstFailed.load(std::memory_order_relaxed); ++i) {
                ReadMember(members[i], true, &reads[i]);
                const MemberRead &read = reads[i];
                const bool otherMachine =
                    read.declared && pFirstDeclared != nullptr && read.machine != pFirstDeclared->machine;
                if (read.declared && pFirstDeclared == nullptr)
                    pFirstDeclared = &read;
                if (read.failed || otherMachine) {
                    size_t seen = firstFailed.load(std::memory_order_relaxed);
                    while (i < seen && !firstFailed.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
                    }
                    return;
                }
            }
        });
        pRead->units = std::move(members);
        pRead->reads = std::move(reads);
        for (size_t i = 0; i < pRead->units.size(); ++i) {
            const MemberRead &read = pRead->reads[i];
            if (read.declared && !TakeMachine(pRead->units[i], read.machine))
                return false;
            if (read.failed) {
                *m_problem = read.problem;
                return false;
            }
        }
        if (!headersRead)
            *m_problem = headerProblem;
        return headersRead;
    }
};

// UTF-16 units to the ANSI code page in slices; a slice never ends between
// the two halves of a surrogate pair, which a multi-byte code page would
// take as one character.
constexpr size_t kSliceUnits = 4096;


}  // namespace

ListingForm ClassifyListing(const unsigned char *p, size_t cb) {
    if (cb >= 2 && p[0] == 0xFF && p[1] == 0xFE)
        return LISTING_FORM_UTF16LE;
    if (cb >= 8 && std::memcmp(p, kArchiveMagic, 8) == 0)
        return LISTING_FORM_ARCHIVE;
    if (cb >= 8 && std::memcmp(p, kThinArchiveMagic, 8) == 0)
        return LISTING_FORM_BINARY;
    if (cb >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFF && p[3] == 0xFF)
        return LISTING_FORM_ANONYMOUS;
    if (cb >= 2) {
        const uint16_t machine = Read16(p);
        if (IsSupportedMachine(machine) || (machine != 0 && OtherMachineName(machine) != nullptr))
            return LISTING_FORM_OBJECT;
    }
    if (cb >= 4) {
        static const unsigned char kMagics[][4] = {
            {0x7F, 'E', 'L', 'F'},    {0xFE, 0xED, 0xFA, 0xCE}, {0xFE, 0xED, 0xFA, 0xCF}, {0xCE, 0xFA, 0xED, 0xFE},
            {0xCF, 0xFA, 0xED, 0xFE}, {0xCA, 0xFE, 0xBA, 0xBE}, {'B', 'C', 0xC0, 0xDE},   {0xDE, 0xC0, 0x17, 0x0B},
        };
        for (const auto &magic : kMagics)
            if (std::memcmp(p, magic, 4) == 0)
                return LISTING_FORM_BINARY;
    }
    // A program or DLL: "MZ" with the PE signature where its header says.
    if (cb >= 64 && p[0] == 'M' && p[1] == 'Z') {
        const uint32_t peAt = Read32(p + 60);
        if (peAt <= cb - 4 && std::memcmp(p + peAt, "PE\0\0", 4) == 0)
            return LISTING_FORM_BINARY;
    }
    return LISTING_FORM_TEXT;
}

namespace {

// Reads the units of an object, import member or library. *pOutOfMemory
// tells a refusal for want of memory, not of the file's making.
bool ReadCoff(const unsigned char *pBytes, size_t cbBytes, UnitsRead *pRead, std::string *pProblem,
              bool *pOutOfMemory) {
    pProblem->clear();
    const ListingForm form = ClassifyListing(pBytes, cbBytes);
    if (form != LISTING_FORM_OBJECT && form != LISTING_FORM_ANONYMOUS && form != LISTING_FORM_ARCHIVE) {
        if (cbBytes >= 8 && std::memcmp(pBytes, kThinArchiveMagic, 8) == 0)
            *pProblem =
                "a thin library, which holds only the names of its members; not a DUMPBIN listing, COFF "
                "object or library";
        else if (cbBytes >= 2 && pBytes[0] == 'M' && pBytes[1] == 'Z')
            *pProblem =
                "a program or DLL, not a DUMPBIN listing, COFF object or library (name the DLL's import "
                "library instead)";
        else
            *pProblem = "not a DUMPBIN listing, COFF object or library";
        return false;
    }
    try {
        Reader reader(pProblem);
        return reader.ReadFile(pBytes, cbBytes, pRead);
    } catch (const std::bad_alloc &) {
        *pProblem = "not enough memory for the symbols read from it";
        *pOutOfMemory = true;
        return false;
    }
}

// The units read as candidates; names point into the bytes read. A
// library's units are put in place on several threads (each its own
// candidates, at offsets counted first), and their symbols freed there.
void UnitsToSource(UnitsRead *pRead, SymbolSource *pOut) {
    pOut->form = SOURCE_OBJECTS;
    const size_t cReads = pRead->reads.size();
    std::vector<size_t> firstCandidate(cReads + 1, 0), unitOf(cReads, 0);
    size_t cUnits = 0;
    for (size_t i = 0; i < cReads; ++i) {
        const MemberRead &unit = pRead->reads[i];
        unitOf[i] = cUnits;
        cUnits += unit.declared ? 1 : 0;
        firstCandidate[i + 1] = firstCandidate[i] + (unit.declared ? unit.symbols.size() : 0);
    }
    pOut->units.resize(cUnits);
    pOut->candidates.resize(firstCandidate[cReads]);
    const size_t kPerPart = PerPartFor(cReads, 16);
    std::vector<char> codeSeen(PartsOf(cReads, kPerPart), 0);
    AllocatingPassScope allocating;  // every unit's name is a string of its own
    RunRanges(cReads, kPerPart, [&](size_t part, size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            MemberRead &unit = pRead->reads[i];
            if (unit.declared) {
                const uint32_t nUnit = static_cast<uint32_t>(unitOf[i]);
                const Unit &where = pRead->units[i];
                pOut->units[nUnit] =
                    SymbolUnit{unit.machine, where.pHeader != nullptr ? where.at : 0, where.Where()};
                SymbolCandidateOf *pCandidate = pOut->candidates.data() + firstCandidate[i];
                for (const RawSymbol &symbol : unit.symbols) {
                    *pCandidate++ = SymbolCandidateOf{
                        std::string_view(reinterpret_cast<const char *>(symbol.pName), symbol.cchName),
                        unit.import ? ORIGIN_IMPORT : ORIGIN_OBJECT,
                        symbol.kind,
                        unit.machine,
                        0,
                        nUnit,
                        symbol.nSymbol};
                    if (symbol.kind == SYMBOL_CODE)
                        codeSeen[part] = 1;
                }
            }
            std::vector<RawSymbol>().swap(unit.symbols);
        }
    });
    for (const char seen : codeSeen)
        if (seen != 0)
            pOut->facts.hasComdat = true;
    if (!pOut->units.empty()) {
        // DUMPBIN's listing of the first object gives its machine in its
        // second line, as the reports have always told it.
        pOut->facts.machineValue = pOut->units[0].machine;
        pOut->facts.nMachineLine = 2;
        pOut->facts.machine = pOut->units[0].machine == kMachineAmd64 ? MACHINE_X64 : MACHINE_X86;
    }
}

}  // namespace

bool ReadObjectSymbols(const unsigned char *pBytes, size_t cbBytes, SymbolSource *pOut, std::string *pProblem,
                       bool *pOutOfMemory) {
    bool outOfMemory = false;
    UnitsRead read;
    bool ok = ReadCoff(pBytes, cbBytes, &read, pProblem, &outOfMemory);
    if (ok) {
        try {
            UnitsToSource(&read, pOut);
        } catch (const std::bad_alloc &) {
            *pProblem = "not enough memory for the symbols read from it";
            outOfMemory = true;
            ok = false;
        }
    }
    if (pOutOfMemory != nullptr)
        *pOutOfMemory = outOfMemory;
    return ok;
}

namespace {

bool Utf16ToAnsi(const unsigned char *pBytes, size_t cbBytes, std::string *pText, std::string *pProblem,
                 bool *pOutOfMemory) {
    pProblem->clear();
    try {
        const size_t cUnits = cbBytes >= 2 ? (cbBytes - 2) / 2 : 0;
        pText->reserve(pText->size() + cUnits + 1);
        WCHAR slice[kSliceUnits];
        char ansi[kSliceUnits];
        size_t done = 0;
        while (done < cUnits) {
            size_t n = cUnits - done < kSliceUnits ? cUnits - done : kSliceUnits;
            for (size_t i = 0; i < n; ++i) {
                const unsigned char *u = pBytes + 2 + 2 * (done + i);
                slice[i] = static_cast<WCHAR>(u[0] | (u[1] << 8));
            }
            if (n > 1 && done + n < cUnits && slice[n - 1] >= 0xD800 && slice[n - 1] <= 0xDBFF)
                --n;
            const int cb = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, slice, static_cast<int>(n), ansi,
                                               static_cast<int>(sizeof ansi), nullptr, nullptr);
            if (cb <= 0) {
                *pProblem = "its UTF-16 text cannot be converted to the ANSI code page";
                return false;
            }
            pText->append(ansi, static_cast<size_t>(cb));
            done += n;
        }
        // A byte left over holds no whole character.
        if (cbBytes >= 2 && (cbBytes - 2) % 2 != 0)
            pText->push_back('?');
        return true;
    } catch (const std::bad_alloc &) {
        *pProblem = "not enough memory for its text";
        *pOutOfMemory = true;
        return false;
    }
}

}  // namespace

bool Utf16ListingToAnsi(const unsigned char *pBytes, size_t cbBytes, std::string *pText, std::string *pProblem,
                        bool *pOutOfMemory) {
    bool outOfMemory = false;
    const bool ok = Utf16ToAnsi(pBytes, cbBytes, pText, pProblem, &outOfMemory);
    if (pOutOfMemory != nullptr)
        *pOutOfMemory = outOfMemory;
    return ok;
}
