// The rewriter: every prototype line of the include file whose function the
// listing names as a COMDAT symbol becomes a SYSCALL prototype of the
// decorated symbol and a TEXTEQU keeping the plain name; every other line is
// copied byte for byte. The whole output is written at once.
#include "protoconv/protoconv.h"

#include "protoconv/coff.h"
#include "protoconv/comdat_index.h"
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

ProtoLineObserver g_observer = nullptr;
void *g_observerContext = nullptr;
ProtoLinePartsBegin g_partsBegin = nullptr;
ProtoLinePartObserver g_partObserver = nullptr;
void *g_partObserverContext = nullptr;
ConversionOutcome g_outcome = CONVERSION_NOT_RUN;
ConversionFile g_outcomeFile = CONVERSION_FILE_NONE;
ListingFacts g_listingFacts = {MACHINE_X86, 0, 0, 0, 0, false};
thread_local char g_complete[kCompleteTextSize];

// An observer's event kept with its texts, for the parts of the include
// converted on other threads: the observer sees every event on the
// conversion's own thread, in line order.
struct KeptEvent {
    ProtoLineEvent event;
    std::string name;
    bool decorated;
    std::string decoratedName;
    std::string convention;
    std::string undecorated;
    std::string language;
};

// What the conversion of one part of the include's lines gave: its output
// and its events, put in place in part order once every part is done.
struct PartResult {
    std::string output;
    bool complete = true;
    std::vector<KeptEvent> events;
};
// The part the current thread converts, or null when it writes the output
// itself.
thread_local PartResult *t_part = nullptr;
thread_local size_t t_partNumber = 0;
TextBlock g_handedListing = {nullptr, nullptr, 0};
MemHeapBlock *g_keptOutput = nullptr;

// Collects one piece of output. A failed append has already been reported by
// the writer; what is left is to remember that the output is incomplete.
void AppendOutput(const char *pSource, DWORD cbSource, bool *pComplete) {
    if (t_part != nullptr) {
        // As the writer takes it: a length of 0 is that of the zero-ended
        // text, and nothing to write is a failed append.
        const size_t cb = cbSource != 0 ? cbSource : std::strlen(pSource);
        if (cb == 0)
            t_part->complete = false;
        t_part->output.append(pSource, cb);
        return;
    }
    if (!WriteToMemHeap(&OutputText, pSource, cbSource))
        *pComplete = false;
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

void CopyLine(const char *pLine, DWORD cchLine, bool *pComplete) {
    // The bytes behind every line are readable: the next line, or the zero
    // bytes that follow a loaded text.
    const bool hasCrLf = pLine[cchLine] == '\r' && pLine[cchLine + 1] == '\n';
    const DWORD cb = cchLine + (hasCrLf ? 2 : 0);
    if (cb != 0)
        AppendOutput(pLine, cb, pComplete);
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

Choice ChooseForm(const ListingFacts &listing) {
    Choice choice;
    SymbolFacts classified;
    const PreparedLookup *prepared = PreparedLookupOf(ProtoName);
    if (prepared == nullptr)
        ClassifySymbolQuickly(DecoratedName, DecoratedNameLength(), ProtoName,
                              static_cast<DWORD>(lstrlenA(ProtoName)), &classified);
    const SymbolFacts &facts = prepared != nullptr ? prepared->facts : classified;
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

void AppendLine(std::initializer_list<const char *> pieces, bool *pComplete) {
    AppendOutput("\t\t", 2, pComplete);
    for (const char *piece : pieces)
        if (piece == DecoratedName)
            AppendOutput(DecoratedName, DecoratedNameLength(), pComplete);
        else if (piece == ArgText) {
            if (ArgTextLength() != 0)
                AppendOutput(ArgText, ArgTextLength(), pComplete);
        } else
            AppendOutput(piece, 0, pComplete);
    AppendOutput("\r\n", 0, pComplete);
}

void AppendReplacement(const Choice &choice, bool *pComplete) {
    switch (choice.form) {
    case FORM_SYSCALL:
        AppendLine({DecoratedName, " PROTO SysCall ", ArgText}, pComplete);
        break;
    case FORM_STDCALL_ALIAS: {
        // The assembler decorates the STDCALL name as _name@N; the alias
        // sends that name to the C++ symbol.
        const std::string count = std::to_string(choice.cbArgs);
        AppendLine({ProtoName, " PROTO STDCALL ", ArgText}, pComplete);
        AppendLine({"EXTERNDEF SYSCALL ", DecoratedName, ":NEAR"}, pComplete);
        AppendLine({"ALIAS <_", ProtoName, "@", count.c_str(), "> = <", DecoratedName, ">"}, pComplete);
        return;
    }
    case FORM_NEAR_TEXTEQU:
        AppendLine({"EXTERNDEF SYSCALL ", DecoratedName, ":NEAR"}, pComplete);
        break;
    case FORM_X64_PROTO:
        AppendLine({DecoratedName, " PROTO ", ArgText}, pComplete);
        break;
    case FORM_X64_PROC:
        AppendLine({"EXTERNDEF ", DecoratedName, ":PROC"}, pComplete);
        break;
    case FORM_COPIED:
        return;
    }
    AppendLine({ProtoName, " TEXTEQU <", DecoratedName, ">"}, pComplete);
}

void Notify(DWORD nLine, const char *pLine, DWORD cchLine, const char *pszName, bool found, const Choice *pChoice,
            const LineFacts &facts) {
    if (g_observer == nullptr)
        return;
    ProtoLineEvent event;
    event.nLine = nLine;
    event.pLine = pLine;
    event.cchLine = cchLine;
    event.pszName = pszName;
    event.pszDecorated = found ? DecoratedName : nullptr;
    event.fPassed = 0;
    event.cMatches = DescribeComdatName(pszName, &event.fPassed);
    event.form = found && pChoice ? pChoice->form : FORM_COPIED;
    event.pszConvention = found && pChoice ? pChoice->convention.c_str() : "";
    // The complete text only for whoever reports it: the lookup reads most
    // symbols without it.
    std::string complete;
    const PreparedLookup *prepared = found ? PreparedLookupOf(pszName) : nullptr;
    if (prepared != nullptr && prepared->described) {
        const DWORD cch = prepared->cchComplete;
        if (cch != 0 && cch < kCompleteTextSize - 1 && prepared->complete != DecoratedName)
            complete = prepared->complete;
    } else if (found) {
        g_complete[0] = '\0';
        const DWORD cch = UndecorateShared(DecoratedName, g_complete, sizeof g_complete, UNDNAME_COMPLETE);
        if (cch != 0 && cch < sizeof g_complete - 1 && std::strcmp(g_complete, DecoratedName) != 0)
            complete.assign(g_complete, cch);
    }
    event.pszUndecorated = complete.c_str();
    event.pszLanguage = facts.szLanguage;
    event.cbStdcallArgs = found && pChoice ? pChoice->cbArgs : 0;
    if (t_part != nullptr && g_partObserver != nullptr) {
        g_partObserver(g_partObserverContext, t_partNumber, &event);
        return;
    }
    if (t_part != nullptr) {
        t_part->events.emplace_back();
        KeptEvent &kept = t_part->events.back();
        kept.event = event;
        kept.name = event.pszName;
        kept.decorated = event.pszDecorated != nullptr;
        if (kept.decorated)
            kept.decoratedName = event.pszDecorated;
        kept.convention = event.pszConvention;
        kept.undecorated = event.pszUndecorated;
        kept.language = event.pszLanguage;
        return;
    }
    g_observer(g_observerContext, &event);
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

// Parses and looks up one prototype line (its text up to the first CR or zero
// byte is cchSpan bytes); true when it was replaced. pMark is the byte-order
// mark that comes before the line, or null.
bool ConvertPrototypeLine(DWORD nLine, const char *pLine, DWORD cchLine, DWORD cchSpan, const char *pMark,
                          bool *pComplete) {
    LineFacts facts;
    facts.szLanguage[0] = '\0';
    DWORD nameStart = 0;
    const DWORD cchName = NameOfPrototype(pLine, cchSpan, &nameStart);
    const DWORD nameEnd = nameStart + cchName;
    DWORD i = nameEnd;

    if (cchName >= kProtoNameSize) {
        // Cutting the name would look up, and declare, another function.
        const std::string name(pLine + nameStart, cchName);
        Notify(nLine, pLine, cchLine, name.c_str(), false, nullptr, facts);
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

    const bool found = LookupComdatSymbol() != 0;
    Choice choice;
    choice.form = FORM_COPIED;
    choice.cbArgs = 0;
    if (found)
        choice = ChooseForm(g_listingFacts);
    Notify(nLine, pLine, cchLine, ProtoName, found, &choice, facts);
    if (found) {
        if (pMark != nullptr)
            AppendOutput(pMark, kUtf8MarkLen, pComplete);
        AppendReplacement(choice, pComplete);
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

void ConvertLine(DWORD nLine, const char *pLine, DWORD cchLine, bool hasMark, bool *pComplete) {
    const char *pText = nullptr;
    DWORD cchText = 0, cchSpan = 0;
    if (IsPrototypeLine(pLine, cchLine, hasMark, &pText, &cchText, &cchSpan) &&
        ConvertPrototypeLine(nLine, pText, cchText, cchSpan, hasMark ? kUtf8Mark : nullptr, pComplete))
        return;
    CopyLine(pLine, cchLine, pComplete);
}

// The include's prototype lines with their lookups worked out ahead on
// several threads (a library's include has tens of thousands), in line
// order; none when the index does not serve the listing (*pDone false).
void PrepareLookups(const LineIndex *pRecord, DWORD cLines, bool hasMark, PreparedLookups &lookups, bool *pDone) {
    AllocatingPassScope allocating;
    *pDone = pRecord->pTable != nullptr && ComdatIndexCovers(&DumpbinLines);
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
    ComdatIndexPrepare(&lookups, g_observer != nullptr);
}

// Line n (pLine, cchLine) converted with its lookup worked out ahead: the
// lookup at *pNext of prepared when it is line n's, which it then passes;
// any other line is copied.
void ConvertPreparedLine(DWORD n, const char *pLine, DWORD cchLine, const PreparedLookups &prepared, size_t *pNext,
                         bool *pComplete) {
    const PreparedLookup *lookup = nullptr;
    if (*pNext < prepared.size() && prepared[*pNext].nLine == n)
        lookup = &prepared[(*pNext)++];
    UsePreparedLookup(lookup);
    if (lookup == nullptr || !ConvertPrototypeLine(n, lookup->pText, lookup->cchText, lookup->cchSpan,
                                                   lookup->marked ? kUtf8Mark : nullptr, pComplete))
        CopyLine(pLine, cchLine, pComplete);
}

// Converts the include's lines in parts on several threads, each part into
// its own output and events, which are then put in place in line order;
// false, converting nothing, when a line would need what only the
// conversion's own thread may do: a name the index leaves to the linear scan
// (which builds the listing's line table), or one too long to look up.
bool ConvertInParts(const LineIndex *pRecord, DWORD cLines, const PreparedLookups &prepared, bool *pComplete) {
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
    DumpbinLines.nCommand = LI_SELECT;
    DumpbinLines.nLine = 1;
    LineIndexCommand(&DumpbinLines);
    const size_t kLinesPerPart = PerPartFor(cLines, 128);
    const size_t parts = PartsOf(cLines, kLinesPerPart);
    std::vector<PartResult> results(parts);
    if (g_observer != nullptr && g_partObserver != nullptr)
        g_partsBegin(g_partObserverContext, parts);
    RunRanges(cLines, kLinesPerPart, [&](size_t part, size_t firstIndex, size_t end) {
        const DWORD first = static_cast<DWORD>(firstIndex) + 1;
        const DWORD last = static_cast<DWORD>(end);
        const auto byLine = [](const PreparedLookup &lookup, DWORD n) { return lookup.nLine < n; };
        size_t next = static_cast<size_t>(std::lower_bound(prepared.begin(), prepared.end(), first, byLine) -
                                          prepared.begin());
        struct PartScope {
            PartScope(PartResult *pResult, size_t nPart) {
                t_part = pResult;
                t_partNumber = nPart;
            }
            ~PartScope() {
                t_part = nullptr;
                UsePreparedLookup(nullptr);
            }
        } scope(&results[part], part);
        bool complete = true;
        for (DWORD n = first; n <= last; ++n) {
            const LineEntry &entry = pRecord->pTable[n - 1];
            ConvertPreparedLine(n, LineStartAddress(pRecord->pText, entry.pStart), entry.cchLen, prepared, &next,
                                &complete);
        }
    });
    // Every event in line order, then the parts' output copied into the
    // writer's block at once, by several threads: appended a part at a time,
    // the block would be grown and zero-filled again and again.
    size_t cbOutput = 0;
    bool partsComplete = true;
    std::vector<size_t> offsets(parts);
    for (size_t part = 0; part < parts; ++part) {
        offsets[part] = cbOutput;
        cbOutput += results[part].output.size();
        partsComplete = partsComplete && results[part].complete;
    }
    for (PartResult &result : results)
        for (KeptEvent &kept : result.events) {
            ProtoLineEvent event = kept.event;
            event.pszName = kept.name.c_str();
            event.pszDecorated = kept.decorated ? kept.decoratedName.c_str() : nullptr;
            event.pszConvention = kept.convention.c_str();
            event.pszUndecorated = kept.undecorated.c_str();
            event.pszLanguage = kept.language.c_str();
            if (g_observer != nullptr)
                g_observer(g_observerContext, &event);
        }
    if (!partsComplete || cbOutput > 0xFFFFFFFFu - OutputText.cbData ||
        !ReserveMemHeap(&OutputText, static_cast<DWORD>(cbOutput))) {
        *pComplete = false;
        return true;
    }
    char *pOut = OutputText.pData + OutputText.cbData;
    RunParts(parts, [&](size_t part) {
        std::memcpy(pOut + offsets[part], results[part].output.data(), results[part].output.size());
    });
    OutputText.cbData += static_cast<DWORD>(cbOutput);
    return true;
}

bool g_leaveListing = false;

void ReleaseListing() {
    if (g_leaveListing) {
        ComdatIndexLeaveToProcessEnd();
        // Without room for the record, the listing is released as usual.
        try {
            static std::vector<LineIndex> *left = new std::vector<LineIndex>;
            if (DumpbinLines.pText != nullptr || DumpbinLines.pTable != nullptr) {
                left->push_back(DumpbinLines);
                std::memset(&DumpbinLines, 0, sizeof DumpbinLines);
            }
        } catch (const std::bad_alloc &) {
        }
    }
    // The index reads the listing's text in place.
    ComdatIndexRelease();
    ReleaseLineRecord(&DumpbinLines);
}

// Memory ran out for file: reported under its name, nothing is written.
void EndOutOfMemory(ConversionFile file, const char *pszCaption) {
    g_outcome = CONVERSION_OUT_OF_MEMORY;
    g_outcomeFile = file;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    if (pszCaption == nullptr)
        return;
    // Reports of the collection name the output already (the job's).
    if (file == CONVERSION_FILE_LISTING) {
        ReportFileScope listing(DumpbinName);
        ReportLastError(pszCaption);
    } else {
        ReportLastError(pszCaption);
    }
}

void WriteOutput(HANDLE hOut, bool complete) {
    // An output that lacks pieces would look like a conversion; the failed
    // append has been reported by the writer.
    if (!complete) {
        EndOutOfMemory(CONVERSION_FILE_OUTPUT, nullptr);
        return;
    }
    // The output held what it held until now; it takes the whole result at
    // once (an empty one too, which leaves it empty).
    if (hOut != nullptr && !RewriteJobOutput(hOut, OutputText.pData, OutputText.cbData)) {
        ReportLastError("Symbridge: cannot write %s");
        g_outcome = CONVERSION_WRITE_FAILED;
        return;
    }
    g_outcome = CONVERSION_WRITTEN;
}

ConversionFile g_phase = CONVERSION_FILE_NONE;

DWORD ConvertIncludeAgainstListing(LineIndex *pRecord);

// The listing handed over by the front end, else the file named in
// DumpbinName, loaded and prepared. *pUnreadable tells a file that loaded
// but cannot be read as a listing, object or library.
bool TakeListing(TextBlock *pListing, bool *pHanded, bool *pUnreadable) {
    *pHanded = g_handedListing.hMem != nullptr;
    *pUnreadable = false;
    if (*pHanded) {
        *pListing = g_handedListing;
        std::memset(&g_handedListing, 0, sizeof g_handedListing);
        return true;
    }
    if (!LoadFileToMemory(DumpbinName, pListing))
        return false;
    *pUnreadable = !PrepareListing(pListing);
    return !*pUnreadable;
}

}  // namespace

void HandOverListing(const TextBlock *pListing) {
    FreeTextBlock(&g_handedListing);
    if (pListing != nullptr)
        g_handedListing = *pListing;
}

DWORD PrepareListing(TextBlock *pBlock) {
    if (pBlock->hMem == nullptr)
        return 0;
    if (PrepareListingText(pBlock))
        return 1;
    const DWORD error = GetLastError();
    FreeTextBlock(pBlock);
    SetLastError(error);
    return 0;
}

DWORD ListingReadAsText(const char *pFirst, DWORD cbFirst) {
    return ClassifyListing(reinterpret_cast<const unsigned char *>(pFirst), cbFirst) == LISTING_FORM_TEXT ? 1 : 0;
}

void KeepConversionOutput(MemHeapBlock *pOutput) { g_keptOutput = pOutput; }

void LeaveListingToProcessEnd(bool leave) { g_leaveListing = leave; }

bool ListingLeftToProcessEnd() { return g_leaveListing; }

void PrepareProcessForOneConversion() {
    PrepareHeapForThreads();
    LeaveListingToProcessEnd(true);
}

void SetProtoLineObserver(ProtoLineObserver observer, void *pContext) {
    g_observer = observer;
    g_observerContext = pContext;
}

void SetProtoLinePartObserver(ProtoLinePartsBegin begin, ProtoLinePartObserver observe, void *pContext) {
    const bool set = begin != nullptr && observe != nullptr;
    g_partsBegin = set ? begin : nullptr;
    g_partObserver = set ? observe : nullptr;
    g_partObserverContext = set ? pContext : nullptr;
}

ConversionOutcome LastConversionOutcome() { return g_outcome; }

const ListingFacts &LastListingFacts() { return g_listingFacts; }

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

ConversionFile LastConversionFile() { return g_outcomeFile; }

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

const char *LastListingProblem() { return ListingProblem(); }

// Memory may also run out in the C++ parts (the COMDAT index, the texts of a
// line, an observer): the conversion then ends as when the heap runs out,
// with everything released and nothing written.
DWORD ConvertPrototypes(HWND hOwner, LineIndex *pRecord) {
    (void)hOwner;
    g_outcome = CONVERSION_NOT_RUN;
    g_outcomeFile = CONVERSION_FILE_NONE;
    // The per-thread texts are made on their thread's first touch (on
    // Windows from the heap, ending the process when it has no room): they
    // are touched here, before the listing takes the memory.
    volatile char touched = ProtoName[0];
    touched = UndecoratedName[0];
    touched = g_complete[0];
    touched = *ArgText;
    touched = *DecoratedName;
    touched = static_cast<char>(t_part != nullptr || PreparedLookupOf("") != nullptr);
    (void)touched;
    try {
        return ConvertIncludeAgainstListing(pRecord);
    } catch (const std::bad_alloc &) {
        EndOutOfMemory(g_phase, "Symbridge: not enough memory for %s");
        WriteToMemHeap(&OutputText, nullptr, 0);
        pRecord->nCommand = LI_RELEASE;
        LineIndexCommand(pRecord);
        ReleaseListing();
        return 1;
    }
}

namespace {

DWORD ConvertIncludeAgainstListing(LineIndex *pRecord) {
    DWORD result = 1;

    g_phase = CONVERSION_FILE_LISTING;
    std::memset(&DumpbinLines, 0, sizeof DumpbinLines);
    g_listingFacts = ListingFacts{MACHINE_X86, 0, 0, 0, 0, false};
    TextBlock listing;
    std::memset(&listing, 0, sizeof listing);
    bool handed = false, unreadable = false;
    if (!TakeListing(&listing, &handed, &unreadable)) {
        // The load has reported why; an object or library that cannot be
        // read whole would convert a part of it, or nothing, without a word.
        if (unreadable && GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
            EndOutOfMemory(CONVERSION_FILE_LISTING, "Symbridge: not enough memory for %s");
        else if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
            EndOutOfMemory(CONVERSION_FILE_LISTING, nullptr);
        else if (unreadable)
            g_outcome = CONVERSION_BAD_LISTING;
        else
            g_outcome = CONVERSION_NO_LISTING;
    } else {
        DumpbinLines.hMem = listing.hMem;
        DumpbinLines.pText = listing.pText;
        DumpbinLines.cbText = listing.cbText;
        // A listing handed over was checked by the front end as it was read
        // (it may have kept only some of its lines). One whose lines cannot
        // be read as DUMPBIN wrote them converts nothing: its COMDAT lines
        // would be missed, or read with the lines behind them.
        char problem[kProblemTextSize];
        if (!handed &&
            ListingLinesProblem(DumpbinLines.cbText, LineEndsOf(DumpbinLines.pText, DumpbinLines.cbText), problem,
                                sizeof problem)) {
            ReportFileScope file(DumpbinName);
            ReportProblem("Symbridge: cannot read the lines of %s", problem);
            g_outcome = CONVERSION_LISTING_LINES;
        }
        // The COMDAT index finds its lines in the text itself: only the
        // linear scan walks the line table, and a library listing's table
        // costs more than the index. A listing of 2 bytes or less has no
        // lines; a longer one fails to index only for want of memory.
        DWORD indexed = 0;
        if (GetComdatLookupMode() != COMDAT_LOOKUP_INDEXED && g_outcome != CONVERSION_LISTING_LINES) {
            DumpbinLines.nCommand = LI_INDEX;
            indexed = LineIndexCommand(&DumpbinLines);
            if (!indexed && DumpbinLines.cbText > 2)
                EndOutOfMemory(CONVERSION_FILE_LISTING, "Symbridge: not enough memory for %s");
        }
        if (indexed) {
            DumpbinLines.nCommand = LI_SELECT;
            DumpbinLines.nLine = 1;
            LineIndexCommand(&DumpbinLines);
        }
        if (g_outcome != CONVERSION_LISTING_LINES) {
            ComdatIndexBuild(&DumpbinLines);
            ReadListingFacts(&DumpbinLines, &g_listingFacts);
        }

        const HANDLE hOut = pRecord->hOutFile;
        const DWORD cLines = pRecord->cCrLfLines + pRecord->cTailLines;
        const bool hasMark = pRecord->pText != nullptr && pRecord->cbText >= kUtf8MarkLen &&
                             std::memcmp(pRecord->pText, kUtf8Mark, kUtf8MarkLen) == 0;
        if (g_outcome == CONVERSION_OUT_OF_MEMORY || g_outcome == CONVERSION_LISTING_LINES) {
            // Nothing is written.
        } else if (cLines == 0) {
            result = 0;
        } else if (StartsWithUtf16Mark(pRecord->pText, pRecord->cbText)) {
            // Its lines are not single-byte text: nothing is written.
            g_outcome = CONVERSION_UTF16_INCLUDE;
        } else {
            bool prepassDone = false;
            PreparedLookups prepared;
            PrepareLookups(pRecord, cLines, hasMark, prepared, &prepassDone);
            size_t nextPrepared = 0;
            g_phase = CONVERSION_FILE_OUTPUT;
            bool complete = true;
            struct LeftScope {
                PreparedLookups &lookups;
                ~LeftScope() {
                    if (g_leaveListing)
                        lookups.LeaveToProcessEnd();
                }
            } left{prepared};
            const bool inParts = ConvertInParts(pRecord, cLines, prepared, &complete);
            for (DWORD n = 1; !inParts && n <= cLines && complete; ++n) {
                pRecord->nLine = n;
                pRecord->nCommand = LI_SELECT;
                if (!LineIndexCommand(pRecord)) {
                    complete = false;
                    break;
                }
                if (!prepassDone) {
                    ConvertLine(n, pRecord->pLine, pRecord->cchLine,
                                n == 1 && hasMark && pRecord->cchLine >= kUtf8MarkLen, &complete);
                    continue;
                }
                // The prototype lines were found ahead: any other line is
                // copied.
                ConvertPreparedLine(n, pRecord->pLine, pRecord->cchLine, prepared, &nextPrepared, &complete);
            }
            UsePreparedLookup(nullptr);
            WriteOutput(hOut, complete);
            if (g_keptOutput != nullptr) {
                *g_keptOutput = OutputText;
                std::memset(&OutputText, 0, sizeof OutputText);
            } else {
                WriteToMemHeap(&OutputText, nullptr, 0);
            }
        }
    }

    pRecord->nCommand = LI_RELEASE;
    LineIndexCommand(pRecord);
    ReleaseListing();
    return result;
}

}  // namespace
