// The rewriter: every prototype line of the include file whose function the
// listing names as a COMDAT symbol becomes a SYSCALL prototype of the
// decorated symbol and a TEXTEQU keeping the plain name; every other line is
// copied byte for byte. The whole output is collected in memory and handed
// back with what happened to each line (conversion.h).
#include "protoconv/conversion.h"

#include "protoconv/coff.h"
#include "protoconv/comdat_index.h"
#include "protoconv/listingnames.h"
#include "protoconv/symbolsource.h"
#include "platform/ascii.h"
#include "platform/heaptuning.h"
#include "textkit/parallel.h"
#include "textkit/textblock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Shorter lines cannot hold "PROTO" with a name in front of it.
constexpr DWORD kMinProtoLine = 5;

// What one conversion works with, handed down its routines.
struct Conversion {
    const ConversionOptions &options;
    // The record the lookups read: a listing's text, or an object's bytes,
    // which its candidates' names point into.
    LineIndex *pListing;
    const SymbolSource &source;
    ListingFacts facts;
    // The listing's index, built here and released with the listing.
    ComdatIndex &index;
    // The parameter types and generated names of the listing's functions,
    // for the lines the lookup alone cannot answer.
    ListingNames *pNames = nullptr;
};

// Where the converted lines go: the whole output's block, or the text of one
// part of the include converted on a thread of its own; with the lines
// described, counted and kept there too, put in place in part order once
// every part is done.
struct Sink {
    MemHeapBlock *pBlock = nullptr;  // the whole output; null for a part
    std::string partText;            // a part's output
    bool complete = true;
    std::vector<ProtoLine> lines;
    size_t cPrototypes = 0;
    size_t cConverted = 0;
    DWORD nCutLine = 0;
    std::string cutLine;
};

// Collects one piece of output. A failed append has already been reported by
// the writer; what is left is to remember that the output is incomplete.
void AppendOutput(Sink &sink, const char *pSource, DWORD cbSource) {
    if (sink.pBlock == nullptr) {
        // As the writer takes it: a length of 0 is that of the zero-ended
        // text, and nothing to write is a failed append.
        const size_t cb = cbSource != 0 ? cbSource : std::strlen(pSource);
        if (cb == 0)
            sink.complete = false;
        sink.partText.append(pSource, cb);
        return;
    }
    if (!WriteToMemHeap(sink.pBlock, pSource, cbSource))
        sink.complete = false;
}

bool EqualsFolded(const char *p, DWORD cch, const char *pszWord) {
    DWORD i = 0;
    for (; i < cch && pszWord[i] != '\0'; ++i)
        if (FoldAscii(p[i]) != pszWord[i])
            return false;
    return i == cch && pszWord[i] == '\0';
}

bool IsOneOf(const char *p, DWORD cch, const char *const *ppszWords) {
    for (; *ppszWords != nullptr; ++ppszWords)
        if (EqualsFolded(p, cch, *ppszWords))
            return true;
    return false;
}

// The bytes one STDCALL parameter takes on the stack: its type's size
// rounded up to 4. An empty parameter (after a trailing comma) takes none.
DWORD ParameterBytes(const char *p, DWORD cch, bool *pVararg) {
    DWORD i = 0;
    for (DWORD k = 0; k < cch; ++k)
        if (p[k] == ':') {
            i = k + 1;
            break;
        }
    // The type's words; the word before PTR is its distance.
    const char *type = nullptr;
    DWORD cchType = 0;
    const char *previous = nullptr;
    DWORD cchPrevious = 0;
    while (i < cch) {
        while (i < cch && IsBlank(p[i]))
            ++i;
        const DWORD start = i;
        while (i < cch && !IsBlank(p[i]))
            ++i;
        if (i == start)
            break;
        if (EqualsFolded(p + start, i - start, "PTR"))
            return previous != nullptr && (EqualsFolded(previous, cchPrevious, "FAR") ||
                                           EqualsFolded(previous, cchPrevious, "FAR32"))
                       ? 8
                       : 4;
        if (type == nullptr) {
            type = p + start;
            cchType = i - start;
        }
        previous = p + start;
        cchPrevious = i - start;
    }
    if (type == nullptr) {
        bool blank = true;
        for (DWORD k = 0; k < cch; ++k)
            if (!IsBlank(p[k]))
                blank = false;
        return blank ? 0 : 4;
    }
    if (EqualsFolded(type, cchType, "VARARG")) {
        *pVararg = true;
        return 0;
    }
    static const char *const k8[] = {"QWORD", "SQWORD", "REAL8", "FWORD", nullptr};
    static const char *const k12[] = {"TBYTE", "REAL10", nullptr};
    static const char *const k16[] = {"OWORD", "XMMWORD", nullptr};
    if (IsOneOf(type, cchType, k8))
        return 8;
    if (IsOneOf(type, cchType, k12))
        return 12;
    if (IsOneOf(type, cchType, k16))
        return 16;
    if (EqualsFolded(type, cchType, "YMMWORD"))
        return 32;
    // BYTE to DWORD and REAL4, and every other type name: handles and
    // pointers of the Windows includes are 4 bytes.
    return 4;
}

void CopyLine(Sink &sink, const char *pLine, DWORD cchLine) {
    // The bytes behind every line are readable: the next line, or the zero
    // bytes that follow a loaded text.
    const bool hasCrLf = pLine[cchLine] == '\r' && pLine[cchLine + 1] == '\n';
    const DWORD cb = cchLine + (hasCrLf ? 2 : 0);
    if (cb != 0)
        AppendOutput(sink, pLine, cb);
}

const char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr DWORD kUtf8MarkLen = 3;

const char *const kLanguageWords[] = {"C",     "SYSCALL",  "STDCALL",    "PASCAL", "FORTRAN",
                                      "BASIC", "FASTCALL", "VECTORCALL", nullptr};
const char *const kDistanceWords[] = {"NEAR", "FAR", "NEAR16", "NEAR32", "FAR16", "FAR32", nullptr};

// What the rewriter found on the line, beyond the name and the arguments.
struct LineFacts {
    char szLanguage[16];  // the language type written, "" none
};

// The lines written for the chosen symbol.
struct Choice {
    ProtoForm form;
    DWORD cbArgs;
    std::string convention;
};

// known: the symbol's facts when they are not those of the lookup (a
// generated name's function, an overload the types chose).
Choice ChooseForm(const ListingFacts &listing, const SymbolFacts *known = nullptr) {
    Choice choice;
    SymbolFacts classified;
    const PreparedLookup *prepared = known == nullptr ? PreparedLookupOf(ProtoName) : nullptr;
    if (prepared == nullptr && known == nullptr)
        ClassifySymbolQuickly(DecoratedName, DecoratedNameLength(), ProtoName,
                              static_cast<DWORD>(lstrlenA(ProtoName)), &classified);
    const SymbolFacts &facts = known != nullptr ? *known : prepared != nullptr ? prepared->facts : classified;
    choice.convention = facts.convention;
    choice.cbArgs = 0;
    const bool isCdecl = facts.convention == "__cdecl";
    if (listing.machine == MACHINE_X64) {
        choice.form = isCdecl ? FORM_X64_PROTO : FORM_X64_PROC;
        return choice;
    }
    if (isCdecl) {
        choice.form = FORM_SYSCALL;
    } else if (facts.convention == "__stdcall") {
        bool vararg = false;
        choice.cbArgs = StdcallArgumentBytes(ArgText, ArgTextLength(), &vararg);
        // A vararg function is never __stdcall; such a prototype keeps the
        // caller's cleanup.
        choice.form = vararg ? FORM_SYSCALL : FORM_STDCALL_ALIAS;
    } else {
        choice.form = FORM_NEAR_TEXTEQU;
    }
    return choice;
}

void AppendLine(Sink &sink, std::initializer_list<const char *> pieces) {
    AppendOutput(sink, "\t\t", 2);
    for (const char *piece : pieces)
        if (piece == DecoratedName)
            AppendOutput(sink, DecoratedName, DecoratedNameLength());
        else if (piece == ArgText) {
            if (ArgTextLength() != 0)
                AppendOutput(sink, ArgText, ArgTextLength());
        } else
            AppendOutput(sink, piece, 0);
    AppendOutput(sink, "\r\n", 0);
}

void AppendReplacement(Sink &sink, const Choice &choice) {
    switch (choice.form) {
    case FORM_SYSCALL:
        AppendLine(sink, {DecoratedName, " PROTO SysCall ", ArgText});
        break;
    case FORM_STDCALL_ALIAS: {
        // The assembler decorates the STDCALL name as _name@N; the alias
        // sends that name to the C++ symbol.
        const std::string count = std::to_string(choice.cbArgs);
        AppendLine(sink, {ProtoName, " PROTO STDCALL ", ArgText});
        AppendLine(sink, {"EXTERNDEF SYSCALL ", DecoratedName, ":NEAR"});
        AppendLine(sink, {"ALIAS <_", ProtoName, "@", count.c_str(), "> = <", DecoratedName, ">"});
        return;
    }
    case FORM_NEAR_TEXTEQU:
        AppendLine(sink, {"EXTERNDEF SYSCALL ", DecoratedName, ":NEAR"});
        break;
    case FORM_X64_PROTO:
        AppendLine(sink, {DecoratedName, " PROTO ", ArgText});
        break;
    case FORM_X64_PROC:
        AppendLine(sink, {"EXTERNDEF ", DecoratedName, ":PROC"});
        break;
    case FORM_COPIED:
        return;
    }
    AppendLine(sink, {ProtoName, " TEXTEQU <", DecoratedName, ">"});
}

// What the listing's parameter types and generated names did for a line.
struct NameChoice {
    bool rechosen = false;  // the symbol is not the lookup's first
    DWORD overload = OVERLOAD_FIRST;
    std::string generatedNames;  // for a name found only as qualified functions' last part
};

// The facts of a symbol the lookup did not choose, from its decorated name.
SymbolFacts FactsOf(const DecoratedSymbol &decoded) {
    SymbolFacts facts;
    facts.cpp = true;
    facts.function = true;
    facts.convention = CallConvWord(decoded.convention);
    return facts;
}

// Counts and describes a prototype line for the result, and keeps what the
// options ask for.
void Notify(const Conversion &conversion, Sink &sink, DWORD nLine, const char *pLine, DWORD cchLine,
            const char *pszName, bool found, const Choice *pChoice, const LineFacts &facts,
            const NameChoice &named = NameChoice()) {
    // A replaced line keeps its text only up to a CR or zero byte inside it.
    if (found && sink.nCutLine == 0 && pLine != nullptr &&
        (std::memchr(pLine, '\r', cchLine) != nullptr || std::memchr(pLine, '\0', cchLine) != nullptr)) {
        sink.nCutLine = nLine;
        sink.cutLine.assign(pLine, cchLine);
    }
    const ConversionOptions &options = conversion.options;
    if (!options.describeLines)
        return;
    ++sink.cPrototypes;
    if (found)
        ++sink.cConverted;
    ProtoLineEvent event;
    event.nLine = nLine;
    event.pLine = pLine;
    event.cchLine = cchLine;
    event.pszName = pszName;
    event.pszDecorated = found ? DecoratedName : nullptr;
    event.fPassed = 0;
    event.cMatches = DescribeComdatName(conversion.pListing, pszName, &event.fPassed, &conversion.index);
    event.form = found && pChoice ? pChoice->form : FORM_COPIED;
    event.pszConvention = found && pChoice ? pChoice->convention.c_str() : "";
    event.pszLanguage = facts.szLanguage;
    event.cbStdcallArgs = found && pChoice ? pChoice->cbArgs : 0;
    event.pszUndecorated = "";
    event.overloadChoice = named.overload;
    event.pszGeneratedNames = named.generatedNames.c_str();
    const bool keep = options.keepAllLines || (options.keepLine != nullptr && options.keepLine(event));
    if (!keep)
        return;
    // The complete text only for a line that is kept: the lookup reads most
    // symbols without it.
    std::string complete;
    const PreparedLookup *prepared = found && !named.rechosen ? PreparedLookupOf(pszName) : nullptr;
    if (prepared != nullptr && prepared->described) {
        const DWORD cch = prepared->cchComplete;
        if (cch != 0 && cch < kCompleteTextSize - 1 && prepared->complete != DecoratedName)
            complete = prepared->complete;
    } else if (found) {
        // Its own buffer, as ClassifySymbol's: lines are described on
        // several threads at once.
        char text[kCompleteTextSize];
        text[0] = '\0';
        const DWORD cch = UndecorateShared(DecoratedName, text, sizeof text, UNDNAME_COMPLETE);
        if (cch != 0 && cch < sizeof text - 1 && std::strcmp(text, DecoratedName) != 0)
            complete.assign(text, cch);
    }
    event.pszUndecorated = complete.c_str();
    sink.lines.push_back(ProtoLineOf(event));
}

// Where the argument text starts, given the first ":" of the line's code at
// colon (after the name, which ends at nameEnd): at the parameter's name when
// one stands right before it, else at the ":".
DWORD ArgumentStart(const char *pLine, DWORD nameEnd, DWORD colon) {
    DWORD start = colon;
    while (start > nameEnd && !IsBlank(pLine[start - 1]) && pLine[start - 1] != ',')
        --start;
    const DWORD cchWord = colon - start;
    if (cchWord == 0 || EqualsFolded(pLine + start, cchWord, "PROTO") ||
        IsOneOf(pLine + start, cchWord, kLanguageWords) || IsOneOf(pLine + start, cchWord, kDistanceWords))
        return colon;
    return start;
}

// The language type among the words between the name and the arguments.
void FindLanguage(const char *pLine, DWORD from, DWORD to, LineFacts *pFacts) {
    pFacts->szLanguage[0] = '\0';
    DWORD i = from;
    while (i < to) {
        while (i < to && (IsBlank(pLine[i]) || pLine[i] == ','))
            ++i;
        const DWORD start = i;
        while (i < to && !IsBlank(pLine[i]) && pLine[i] != ',' && pLine[i] != ':')
            ++i;
        const DWORD cch = i - start;
        if (cch != 0 && cch < sizeof pFacts->szLanguage && IsOneOf(pLine + start, cch, kLanguageWords)) {
            for (DWORD k = 0; k < cch; ++k)
                pFacts->szLanguage[k] = FoldAscii(pLine[start + k]);
            pFacts->szLanguage[cch] = '\0';
            return;
        }
        if (i < to && pLine[i] == ':')
            return;
    }
}

// Where the prototype's name stands in its line's text (cchSpan bytes up to
// the first CR or zero byte): the first word; its length.
DWORD NameOfPrototype(const char *pLine, DWORD cchSpan, DWORD *pStart) {
    DWORD i = 0;
    while (i < cchSpan && IsBlank(pLine[i]))
        ++i;
    *pStart = i;
    while (i < cchSpan && !IsBlank(pLine[i]))
        ++i;
    return i - *pStart;
}

// True when the include already holds, from pLine on, the very lines the
// replacement writes, as a converted or generated include does: its STDCALL
// prototype keeps its name, and writing the EXTERNDEF and ALIAS once more
// would define the alias twice. The include's text ends in zero bytes,
// which no replacement holds: the comparison stops there at the latest.
bool StandsWritten(const char *pLine, const Choice &choice) {
    Sink lines;
    AppendReplacement(lines, choice);
    const std::string &want = lines.partText;
    for (size_t i = 0; i < want.size(); ++i)
        if (pLine[i] != want[i])
            return false;
    return lines.complete && !want.empty();
}

// Where the lookup's answer is not the whole story: of several global
// functions of the name, the one the prototype's types choose; a name no
// function has, a generated name's function; a plain name that only
// qualified functions end in, the generated names to use instead. The
// listing's names are worked out only for such lines, once.
void ChooseByListingNames(const Conversion &conversion, bool found, NameChoice *pNamed, SymbolFacts *pKnown) {
    ListingNames &names = *conversion.pNames;
    const std::string_view name(ProtoName);
    if (found) {
        // Only a global function's symbol can have rivals of its own name
        // that the types tell apart.
        const size_t cchName = name.size();
        if (!(DecoratedNameLength() > cchName + 3 && DecoratedName[0] == '?' &&
              std::memcmp(DecoratedName + 1, ProtoName, cchName) == 0 &&
              std::memcmp(DecoratedName + 1 + cchName, "@@Y", 3) == 0))
            return;
        // Found ahead with the lookup (the parts converted on several
        // threads may not query the index); else on the conversion's thread.
        std::vector<std::string> found;
        const std::vector<std::string> *rivals = &found;
        const PreparedLookup *prepared = PreparedLookupOf(ProtoName);
        if (prepared != nullptr) {
            if (!prepared->counted)
                return;
            rivals = &prepared->rivals;
        } else if (!ComdatGlobalFunctions(&conversion.index, conversion.pListing, ProtoName, &found)) {
            found = names.GlobalFunctions(name);
        }
        if (rivals->size() < 2)
            return;
        std::string symbol;
        OverloadChoice how = OVERLOAD_FIRST;
        ChooseOverload(*rivals, std::string_view(ArgText, ArgTextLength()), names.Machine(), &symbol, &how);
        pNamed->overload = how;
        if (symbol.empty() || symbol == DecoratedName)
            return;
        SetDecoratedName(symbol.c_str(), static_cast<DWORD>(symbol.size()));
        *pKnown = FactsOf(ReadDecoratedName(symbol));
        pNamed->rechosen = true;
        return;
    }
    if (MayBeGeneratedName(name)) {
        const std::string symbol = names.FunctionOfGeneratedName(name);
        if (!symbol.empty()) {
            SetDecoratedName(symbol.c_str(), static_cast<DWORD>(symbol.size()));
            *pKnown = FactsOf(ReadDecoratedName(symbol));
            pNamed->rechosen = true;
            return;
        }
    }
    // Only the command line tells it (the dialog says nothing of a line).
    if (conversion.options.describeLines)
        pNamed->generatedNames = names.ScopedGeneratedNames(name);
}

// Parses and looks up one prototype line (its text up to the first CR or zero
// byte is cchSpan bytes); true when it was replaced. pMark is the byte-order
// mark that comes before the line, or null.
bool ConvertPrototypeLine(const Conversion &conversion, Sink &sink, DWORD nLine, const char *pLine, DWORD cchLine,
                          DWORD cchSpan, const char *pMark) {
    LineFacts facts;
    facts.szLanguage[0] = '\0';
    DWORD nameStart = 0;
    const DWORD cchName = NameOfPrototype(pLine, cchSpan, &nameStart);
    const DWORD nameEnd = nameStart + cchName;
    DWORD i = nameEnd;

    if (cchName >= kProtoNameSize) {
        // Cutting the name would look up, and declare, another function.
        const std::string name(pLine + nameStart, cchName);
        Notify(conversion, sink, nLine, pLine, cchLine, name.c_str(), false, nullptr, facts);
        return false;
    }
    std::memcpy(ProtoName, pLine + nameStart, cchName);
    ProtoName[cchName] = '\0';

    // The argument text starts at the first ":" of the code, or with its
    // parameter's name; a line without one keeps its comment as its
    // argument text.
    while (i < cchSpan && pLine[i] != ':' && pLine[i] != ';')
        ++i;
    DWORD argStart = i;
    if (i < cchSpan && pLine[i] == ':')
        argStart = ArgumentStart(pLine, nameEnd, i);
    FindLanguage(pLine, nameEnd, argStart, &facts);
    SetArgText(pLine + argStart, cchSpan - argStart);

    bool found = LookupComdatSymbol(conversion.pListing, &conversion.index) != 0;
    NameChoice named;
    SymbolFacts known;
    if (conversion.pNames != nullptr)
        ChooseByListingNames(conversion, found, &named, &known);
    found = found || named.rechosen;
    Choice choice;
    choice.form = FORM_COPIED;
    choice.cbArgs = 0;
    if (found)
        choice = ChooseForm(conversion.facts, named.rechosen ? &known : nullptr);
    Notify(conversion, sink, nLine, pLine, cchLine, ProtoName, found, &choice, facts, named);
    if (found) {
        if (pMark != nullptr)
            AppendOutput(sink, pMark, kUtf8MarkLen);
        if (choice.form == FORM_STDCALL_ALIAS && StandsWritten(pLine, choice))
            CopyLine(sink, pLine, cchLine);
        else
            AppendReplacement(sink, choice);
    }
    return found;
}

// Whether the line is a prototype line whose name the conversion looks up:
// then its text behind the mark (*ppText, *pcchText) and that text's span up
// to the first CR or zero byte.
bool IsPrototypeLine(const char *pLine, DWORD cchLine, bool hasMark, const char **ppText, DWORD *pcchText,
                     DWORD *pcchSpan) {
    // An include that starts with the UTF-8 mark keeps it; its first line is
    // read behind it.
    const DWORD cchMark = hasMark ? kUtf8MarkLen : 0;
    const char *pText = pLine + cchMark;
    const DWORD cchText = cchLine - cchMark;
    if (cchText < kMinProtoLine)
        return false;
    // A line too long for the search (-1) is data or a macro, never a
    // prototype: it is copied as it stands.
    const int cchSpan = LineSpanLength(pText);
    if (cchSpan <= 0)
        return false;
    // PROTO counts only in the code: a ";" ends the text searched, as a CR
    // does.
    char code[kSpanLimit];
    DWORD cchCode = 0;
    while (cchCode < static_cast<DWORD>(cchSpan) && pText[cchCode] != ';') {
        code[cchCode] = pText[cchCode];
        ++cchCode;
    }
    code[cchCode] = '\0';
    if (SearchDelimitedWord(1, code, "PROTO", 1, " \t", " \t") <= 0)
        return false;
    *ppText = pText;
    *pcchText = cchText;
    *pcchSpan = static_cast<DWORD>(cchSpan);
    return true;
}

void ConvertLine(const Conversion &conversion, Sink &sink, DWORD nLine, const char *pLine, DWORD cchLine,
                 bool hasMark) {
    const char *pText = nullptr;
    DWORD cchText = 0, cchSpan = 0;
    if (IsPrototypeLine(pLine, cchLine, hasMark, &pText, &cchText, &cchSpan) &&
        ConvertPrototypeLine(conversion, sink, nLine, pText, cchText, cchSpan, hasMark ? kUtf8Mark : nullptr))
        return;
    CopyLine(sink, pLine, cchLine);
}

// The include's prototype lines with their lookups worked out ahead on
// several threads (a library's include has tens of thousands), in line
// order; none when the index does not serve the listing (*pDone false).
void PrepareLookups(const Conversion &conversion, const LineIndex *pRecord, DWORD cLines, bool hasMark,
                    PreparedLookups &lookups, bool *pDone) {
    AllocatingPassScope allocating;
    *pDone = pRecord->pTable != nullptr && conversion.index.Covers(conversion.pListing);
    if (!*pDone)
        return;
    // The prototype lines of each part, found on several threads; then the
    // lookups, made once in their place.
    struct Found {
        DWORD nLine;
        const char *pText;
        DWORD cchText;
        DWORD cchSpan;
        DWORD nameStart;
        DWORD cchName;
    };
    const size_t kLinesPerPart = PerPartFor(cLines, 128);
    const size_t parts = PartsOf(cLines, kLinesPerPart);
    std::vector<std::vector<Found>> found(parts);
    RunRanges(cLines, kLinesPerPart, [&](size_t part, size_t first, size_t end) {
        for (DWORD n = static_cast<DWORD>(first) + 1; n <= end; ++n) {
            const LineEntry &entry = pRecord->pTable[n - 1];
            const char *pLine = LineStartAddress(pRecord->pText, entry.pStart);
            Found line;
            if (!IsPrototypeLine(pLine, entry.cchLen, n == 1 && hasMark && entry.cchLen >= kUtf8MarkLen,
                                 &line.pText, &line.cchText, &line.cchSpan))
                continue;
            line.nLine = n;
            line.cchName = NameOfPrototype(line.pText, line.cchSpan, &line.nameStart);
            found[part].push_back(line);
        }
    });
    std::vector<size_t> firstOfPart(parts + 1, 0);
    for (size_t part = 0; part < parts; ++part)
        firstOfPart[part + 1] = firstOfPart[part] + found[part].size();
    lookups.Make(firstOfPart[parts]);
    RunParts(parts, [&](size_t part) {
        PreparedLookup *pLookup = lookups.data() + firstOfPart[part];
        for (const Found &line : found[part]) {
            PreparedLookup &lookup = *pLookup++;
            lookup.nLine = line.nLine;
            lookup.pText = line.pText;
            lookup.cchText = line.cchText;
            lookup.cchSpan = line.cchSpan;
            lookup.marked =
                line.nLine == 1 && line.pText != LineStartAddress(pRecord->pText, pRecord->pTable[0].pStart);
            // A name too long is never looked up: it stays without one.
            if (line.cchName < kProtoNameSize)
                lookup.name = std::string_view(line.pText + line.nameStart, line.cchName);
        }
    });
    ComdatIndexPrepare(&conversion.index, conversion.pListing, &lookups, conversion.options.describeLines);
}

// Line n (pLine, cchLine) converted with its lookup worked out ahead: the
// lookup at *pNext of prepared when it is line n's, which it then passes;
// any other line is copied.
void ConvertPreparedLine(const Conversion &conversion, Sink &sink, DWORD n, const char *pLine, DWORD cchLine,
                         const PreparedLookups &prepared, size_t *pNext) {
    const PreparedLookup *lookup = nullptr;
    if (*pNext < prepared.size() && prepared[*pNext].nLine == n)
        lookup = &prepared[(*pNext)++];
    UsePreparedLookup(lookup);
    if (lookup == nullptr || !ConvertPrototypeLine(conversion, sink, n, lookup->pText, lookup->cchText,
                                                   lookup->cchSpan, lookup->marked ? kUtf8Mark : nullptr))
        CopyLine(sink, pLine, cchLine);
}

// Converts the include's lines in parts on several threads, each part into
// its own output and lines, which are then put in place in line order;
// false, converting nothing, when a line would need what only the
// conversion's own thread may do: a name the index leaves to the linear scan
// (which builds the listing's line table), or one too long to look up.
bool ConvertInParts(const Conversion &conversion, const LineIndex *pRecord, DWORD cLines,
                    const PreparedLookups &prepared, Sink &whole, std::vector<Sink> *pParts) {
    AllocatingPassScope allocating;
    // A few hundred lines convert sooner than their parts would be handed
    // out.
    constexpr DWORD kLeastLines = 512;
    if (prepared.empty() || WorkerLimit() <= 1 || cLines < kLeastLines || pRecord->pTable == nullptr)
        return false;
    for (const PreparedLookup &lookup : prepared)
        if (!lookup.ready)
            return false;
    // As every lookup leaves it; the parts only read it.
    LineIndex *pListing = conversion.pListing;
    pListing->nCommand = LI_SELECT;
    pListing->nLine = 1;
    LineIndexCommand(pListing);
    const size_t kLinesPerPart = PerPartFor(cLines, 128);
    const size_t parts = PartsOf(cLines, kLinesPerPart);
    std::vector<Sink> &results = *pParts;
    results.resize(parts);
    RunRanges(cLines, kLinesPerPart, [&](size_t part, size_t firstIndex, size_t end) {
        const DWORD first = static_cast<DWORD>(firstIndex) + 1;
        const DWORD last = static_cast<DWORD>(end);
        const auto byLine = [](const PreparedLookup &lookup, DWORD n) { return lookup.nLine < n; };
        size_t next = static_cast<size_t>(std::lower_bound(prepared.begin(), prepared.end(), first, byLine) -
                                          prepared.begin());
        struct PartScope {
            ~PartScope() { UsePreparedLookup(nullptr); }
        } scope;
        Sink &sink = results[part];
        for (DWORD n = first; n <= last; ++n) {
            const LineEntry &entry = pRecord->pTable[n - 1];
            ConvertPreparedLine(conversion, sink, n, LineStartAddress(pRecord->pText, entry.pStart), entry.cchLen,
                                prepared, &next);
        }
    });
    // The parts' output copied into the writer's block at once, by several
    // threads: appended a part at a time, the block would be grown and
    // zero-filled again and again.
    size_t cbOutput = 0;
    bool partsComplete = true;
    std::vector<size_t> offsets(parts);
    for (size_t part = 0; part < parts; ++part) {
        offsets[part] = cbOutput;
        cbOutput += results[part].partText.size();
        partsComplete = partsComplete && results[part].complete;
    }
    MemHeapBlock &output = *whole.pBlock;
    if (!partsComplete || cbOutput > 0xFFFFFFFFu - output.cbData ||
        !ReserveMemHeap(&output, static_cast<DWORD>(cbOutput))) {
        whole.complete = false;
        return true;
    }
    char *pOut = output.pData + output.cbData;
    RunParts(parts, [&](size_t part) {
        std::memcpy(pOut + offsets[part], results[part].partText.data(), results[part].partText.size());
        std::string().swap(results[part].partText);
    });
    output.cbData += static_cast<DWORD>(cbOutput);
    return true;
}

void ReleaseListing(LineIndex *pListing, ComdatIndex &index, bool leave) {
    if (leave) {
        index.LeaveToProcessEnd();
        // Without room for the record, the listing is released as usual.
        try {
            static std::vector<LineIndex> *left = new std::vector<LineIndex>;
            if (pListing->pText != nullptr || pListing->pTable != nullptr) {
                left->push_back(*pListing);
                std::memset(pListing, 0, sizeof *pListing);
            }
        } catch (const std::bad_alloc &) {
        }
    }
    // The index reads the listing's text in place.
    index.Release();
    ReleaseLineRecord(pListing);
}

// Memory ran out: the whole result is dropped, and the error tells for which
// file and in which step.
void EndOutOfMemory(ConversionResult &result, ConversionFile file, const char *pszCaption) {
    result.outcome = CONVERSION_OUT_OF_MEMORY;
    result.error = ConversionError();
    result.error.code = ERROR_NOT_ENOUGH_MEMORY;
    result.error.file = file;
    result.error.pszCaption = pszCaption;
    result.output.Free();
    result.lines.clear();
    result.cutLine.clear();
}

// The conversion proper, of the include against the listing in *pListing.
void ConvertAgainstListing(Conversion &conversion, LineIndex *pRecord, ConversionResult &result,
                           ConversionFile *pPhase) {
    LineIndex *pListing = conversion.pListing;
    const bool objects = conversion.source.form == SOURCE_OBJECTS;
    // The COMDAT index finds its lines in the text itself, and a library
    // listing's table costs more than the index: only the linear mode, the
    // reference the index is measured against, gives the listing its table. A listing of 2 bytes or less has no
    // lines; a longer one fails to index only for want of memory. An
    // object's candidates are read as they are, in either mode.
    if (!objects && conversion.options.lookupMode != COMDAT_LOOKUP_INDEXED) {
        pListing->nCommand = LI_INDEX;
        if (LineIndexCommand(pListing)) {
            pListing->nCommand = LI_SELECT;
            pListing->nLine = 1;
            LineIndexCommand(pListing);
        } else if (pListing->cbText > 2) {
            EndOutOfMemory(result, CONVERSION_FILE_LISTING, "Symbridge: not enough memory for %s");
            return;
        }
    }
    conversion.index.Build(pListing, objects ? &conversion.source : nullptr, conversion.options.lookupMode,
                           conversion.options.indexPartSize);
    if (objects)
        conversion.facts = conversion.source.facts;
    else
        ReadListingFacts(pListing, &conversion.facts, conversion.options.indexPartSize);
    result.facts = conversion.facts;
    if (conversion.pNames != nullptr)
        conversion.pNames->SetMachine(conversion.facts.machine);

    const DWORD cLines = pRecord->cCrLfLines + pRecord->cTailLines;
    const bool hasMark = pRecord->pText != nullptr && pRecord->cbText >= kUtf8MarkLen &&
                         std::memcmp(pRecord->pText, kUtf8Mark, kUtf8MarkLen) == 0;
    if (cLines == 0) {
        result.outcome = CONVERSION_NOT_RUN;
        return;
    }
    if (StartsWithUtf16Mark(pRecord->pText, pRecord->cbText)) {
        // Its lines are not single-byte text: nothing is written.
        result.outcome = CONVERSION_UTF16_INCLUDE;
        return;
    }
    bool prepassDone = false;
    PreparedLookups prepared;
    PrepareLookups(conversion, pRecord, cLines, hasMark, prepared, &prepassDone);
    // The generated names the lines not found may be, worked out here: the
    // parts converted on several threads then only read them. (On the
    // pool's threads the naming's small texts, allocated by every thread at
    // once, cost more than they gained.)
    bool naming = false;
    for (const PreparedLookup &lookup : prepared)
        naming = naming || (lookup.ready && !lookup.found && !lookup.name.empty() &&
                            (conversion.options.describeLines || MayBeGeneratedName(lookup.name)));
    if (naming) {
        // The listing's bases first, on several threads of their own.
        conversion.pNames->ReadAhead();
        for (const PreparedLookup &lookup : prepared) {
            if (!lookup.ready || lookup.found || lookup.name.empty())
                continue;
            if (MayBeGeneratedName(lookup.name))
                conversion.pNames->FunctionOfGeneratedName(lookup.name);
            if (conversion.options.describeLines)
                conversion.pNames->ScopedGeneratedNames(lookup.name);
        }
    }
    size_t nextPrepared = 0;
    *pPhase = CONVERSION_FILE_OUTPUT;
    struct LeftScope {
        PreparedLookups &lookups;
        bool leave;
        ~LeftScope() {
            if (leave)
                lookups.LeaveToProcessEnd();
        }
    } left{prepared, conversion.options.leaveListingToProcessEnd};
    Sink whole;
    whole.pBlock = result.output.Block();
    std::vector<Sink> parts;
    const bool inParts = ConvertInParts(conversion, pRecord, cLines, prepared, whole, &parts);
    for (DWORD n = 1; !inParts && n <= cLines && whole.complete; ++n) {
        pRecord->nLine = n;
        pRecord->nCommand = LI_SELECT;
        if (!LineIndexCommand(pRecord)) {
            whole.complete = false;
            break;
        }
        if (!prepassDone) {
            ConvertLine(conversion, whole, n, pRecord->pLine, pRecord->cchLine,
                        n == 1 && hasMark && pRecord->cchLine >= kUtf8MarkLen);
            continue;
        }
        // The prototype lines were found ahead: any other line is copied.
        ConvertPreparedLine(conversion, whole, n, pRecord->pLine, pRecord->cchLine, prepared, &nextPrepared);
    }
    UsePreparedLookup(nullptr);
    // An output that lacks pieces would look like a conversion; the failed
    // append has been reported by the writer.
    if (!whole.complete) {
        EndOutOfMemory(result, CONVERSION_FILE_OUTPUT, nullptr);
        return;
    }
    // The whole conversion's counts and lines, then each part's, in part
    // order.
    result.lines.reserve(1 + parts.size());
    const auto take = [&](Sink &sink) {
        result.cPrototypes += sink.cPrototypes;
        result.cConverted += sink.cConverted;
        if (result.nCutLine == 0 && sink.nCutLine != 0) {
            result.nCutLine = sink.nCutLine;
            result.cutLine = std::move(sink.cutLine);
        }
        result.lines.push_back(std::move(sink.lines));
    };
    take(whole);
    for (Sink &part : parts)
        take(part);
    result.outcome = CONVERSION_WRITTEN;
}

}  // namespace

ProtoLine ProtoLineOf(const ProtoLineEvent &event) {
    ProtoLine line;
    line.nLine = event.nLine;
    line.name = event.pszName ? event.pszName : "";
    line.symbol = event.pszDecorated ? event.pszDecorated : "";
    line.cMatches = event.cMatches;
    line.form = event.form;
    line.convention = event.pszConvention ? event.pszConvention : "";
    line.undecorated = event.pszUndecorated ? event.pszUndecorated : "";
    line.language = event.pszLanguage ? event.pszLanguage : "";
    line.fPassed = event.fPassed;
    line.cbStdcallArgs = event.cbStdcallArgs;
    line.overloadChoice = event.overloadChoice;
    if (event.pszGeneratedNames != nullptr)
        line.generatedNames = event.pszGeneratedNames;
    return line;
}

ConvertedText &ConvertedText::operator=(ConvertedText &&other) noexcept {
    if (this != &other) {
        Free();
        block_ = other.block_;
        other.block_ = MemHeapBlock{};
    }
    return *this;
}

MemHeapBlock ConvertedText::Release() {
    const MemHeapBlock block = block_;
    block_ = MemHeapBlock{};
    return block;
}

void ConvertedText::Free() {
    if (block_.pData != nullptr || block_.hHeap != nullptr)
        WriteToMemHeap(&block_, nullptr, 0);
    block_ = MemHeapBlock{};
}

DWORD ListingReadAsText(const char *pFirst, DWORD cbFirst) {
    return ClassifyListing(reinterpret_cast<const unsigned char *>(pFirst), cbFirst) == LISTING_FORM_TEXT ? 1 : 0;
}

void PrepareProcessForOneConversion() { PrepareHeapForThreads(); }

void ReportConversionError(const ConversionError &error, const char *pszFile) {
    if (error.pszCaption == nullptr)
        return;
    // Without a file of its own, the report names the one its caller's
    // scope names.
    const char *pszPrevious = pszFile != nullptr ? SetReportFile(pszFile) : nullptr;
    SetLastError(error.code);
    if (error.code != ERROR_SUCCESS)
        ReportLastError(error.pszCaption);
    else
        ReportProblem(error.pszCaption, error.problem.c_str());
    if (pszFile != nullptr)
        SetReportFile(pszPrevious);
}

const char kUtf16IncludeText[] =
    "the include file is UTF-16 text (it starts with a UTF-16 byte-order mark); save it as ANSI or UTF-8";

bool StartsWithUtf16Mark(const char *pText, DWORD cbText) {
    if (pText == nullptr || cbText < 2)
        return false;
    const unsigned char a = static_cast<unsigned char>(pText[0]);
    const unsigned char b = static_cast<unsigned char>(pText[1]);
    return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF);
}

DWORD FileStartsWithUtf16Mark(const char *pszName) {
    const HANDLE hFile = CreateFileA(pszName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return 0;
    char mark[2] = {0, 0};
    DWORD cbRead = 0;
    const BOOL ok = ReadFile(hFile, mark, sizeof mark, &cbRead, nullptr);
    CloseHandle(hFile);
    return ok && StartsWithUtf16Mark(mark, cbRead) ? 1 : 0;
}

DWORD StdcallArgumentBytes(const char *pArgs, DWORD cchArgs, bool *pVararg) {
    *pVararg = false;
    DWORD total = 0;
    DWORD i = 0;
    while (i < cchArgs && pArgs[i] != ';') {
        const DWORD start = i;
        while (i < cchArgs && pArgs[i] != ',' && pArgs[i] != ';')
            ++i;
        total += ParameterBytes(pArgs + start, i - start, pVararg);
        if (i < cchArgs && pArgs[i] == ',')
            ++i;
    }
    return total;
}

DWORD ListingLinesProblem(size_t cbText, const LineEnds &ends, char *pszOut, DWORD cchOut) {
    char described[kProblemTextSize];
    char text[kProblemTextSize];
    const char *pszProblem = nullptr;
    if (cbText == 0) {
        pszProblem = "it is empty";
    } else if (ends.form == LINE_ENDS_MIXED) {
        pszProblem = LineEndsProblem(ends, described, sizeof described);
    } else if (ends.form != LINE_ENDS_CRLF) {
        const char *pszEnds = LineEndsProblem(ends, described, sizeof described);
        std::snprintf(text, sizeof text, "%s, so no COMDAT line can be read from it",
                      pszEnds != nullptr ? pszEnds : "it has no CR LF line");
        pszProblem = text;
    }
    return WriteLinesProblem(pszProblem, cbText != 0, pszOut, cchOut);
}

// Memory may also run out in the C++ parts (the COMDAT index, the texts of a
// line, the kept lines): the conversion then ends as when the heap runs
// out, with everything released and nothing collected.
ConversionResult ConvertInclude(LineIndex *pRecord, SymbolSource source, const ConversionOptions &options) {
    ConversionResult result;
    // The record owns the source's block from here: released (or left to
    // the end of the process) with the listing.
    LineIndex listing;
    std::memset(&listing, 0, sizeof listing);
    // Released before the listing, whose text it reads.
    ComdatIndex index;
    const TextBlock block = source.block.Release();
    listing.hMem = block.hMem;
    listing.pText = block.pText;
    listing.cbText = block.cbText;
    ConversionFile phase = CONVERSION_FILE_LISTING;
    try {
        // The per-thread texts are made on their thread's first touch (on
        // Windows from the heap, ending the process when it has no room):
        // they are touched here, before the listing takes the memory.
        volatile char touched = ProtoName[0];
        touched = UndecoratedName[0];
        touched = *ArgText;
        touched = *DecoratedName;
        touched = static_cast<char>(PreparedLookupOf("") != nullptr);
        (void)touched;
        const bool hasTailLine = listing.cbText > 2 && listing.pText[listing.cbText - 1] != '\n';
        ListingNames names(&listing, &index, source, listing.pText, listing.cbText, hasTailLine);
        Conversion conversion{options, &listing, source, ListingFacts{MACHINE_X86, 0, 0, 0, 0, false},
                              index,   &names};
        ConvertAgainstListing(conversion, pRecord, result, &phase);
    } catch (const std::bad_alloc &) {
        UsePreparedLookup(nullptr);
        EndOutOfMemory(result, phase, "Symbridge: not enough memory for %s");
    }
    ReleaseListing(&listing, index, options.leaveListingToProcessEnd);
    if (options.leaveListingToProcessEnd && !source.candidates.empty()) {
        // A library's candidates and units go with the rest; without room
        // for the record, they are freed as usual.
        try {
            static std::vector<SymbolSource> *left = new std::vector<SymbolSource>;
            left->push_back(std::move(source));
        } catch (const std::bad_alloc &) {
        }
    }
    return result;
}

ConversionResult ConvertIncludeText(TextBlock include, SymbolSource source, const ConversionOptions &options) {
    LineIndex record;
    std::memset(&record, 0, sizeof record);
    record.hMem = include.hMem;
    record.pText = include.pText;
    record.cbText = include.cbText;
    record.nCommand = LI_INDEX;
    // Past the size check the index fails only for want of memory.
    if (!LineIndexCommand(&record)) {
        const bool noLines = record.cbText <= 2;
        ReleaseLineRecord(&record);
        ConversionResult result;
        if (!noLines)
            EndOutOfMemory(result, CONVERSION_FILE_INCLUDE, "Symbridge: not enough memory for %s");
        return result;
    }
    record.nLine = 1;
    record.nCommand = LI_SELECT;
    ConversionResult result = ConvertInclude(&record, std::move(source), options);
    ReleaseLineRecord(&record);
    return result;
}
