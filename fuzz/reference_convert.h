// A plain conversion written from the rules of the rewriter and of the
// COMDAT lookup (the first usable function in listing order, the name
// matched by its text; the symbol's kind read as the lookup reads it; of
// several global functions, the one the prototype's types choose; a name
// no function has, the function a generated include of the listing gives
// that name, every symbol of the listing named all together),
// for the fuzz targets to hold the real one against. It reads the lines as
// the line index cuts them and asks the platform's undecorator, as the real
// lookup does.
#pragma once

#include "reference.h"
#include "protoconv/protoconv.h"
#include "protoconv/comdat_index.h"
#include "protoconv/geninclude.h"
#include "protoconv/listingnames.h"
#include "protoconv/listingtext.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ref {

// What a conversion tells of one prototype line (its ProtoLine), as the
// reference works it out too.
struct Event {
    // Counted from 1: the conversion stores its line index plus one.
    DWORD nLine;
    std::string name;
    bool found;
    std::string decorated;
    // Distinct decorated function names that match, not COMDAT lines, so a symbol listed twice
    // counts once. It can be above zero while found is false.
    DWORD cMatches;
    bool operator==(const Event &o) const {
        return nLine == o.nLine && name == o.name && found == o.found && decorated == o.decorated &&
               cMatches == o.cMatches;
    }
};

inline bool Blank(char c) { return c == ' ' || c == '\t'; }

// Remembering the ending lets an untouched line be copied byte for byte, including a last line
// without CR LF.
struct IncludeLine {
    std::string text;  // without CR LF
    bool crlf;
};

inline std::vector<IncludeLine> SplitLines(std::string_view text) {
    std::vector<IncludeLine> lines;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (const ref::Line &l : ref::Lines(bytes, text.size()))
        lines.push_back({std::string(text.substr(l.start, l.len)), l.crlf});
    return lines;
}

// The searches read up to a zero byte or CR, while a view is a slice with other text behind it.
// The copy gives it an end of its own.
inline std::string Terminated(std::string_view text) { return std::string(text) + '\0'; }

inline const unsigned char *Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char *>(text.data());
}
inline LineEnds LineEndsOf(std::string_view text) { return LineEndsOf(Bytes(text), text.size()); }
inline bool IncludeLinesReadable(std::string_view text) { return IncludeLinesReadable(Bytes(text), text.size()); }
inline bool ListingLinesReadable(std::string_view text) { return ListingLinesReadable(Bytes(text), text.size()); }

// The command line reads a text whose lines all end in LF alone as the same
// text with CR LF line ends (an include of 2 bytes or more that starts with
// no UTF-16 mark), and such an include's output with LF line ends again.
inline bool CliReadsWithCrLf(std::string_view text, bool include) {
    const bool utf16 =
        text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'));
    return LineEndsOf(text).form == EndForm::Lf && (!include || (text.size() >= 2 && !utf16));
}
inline std::string WithCrLf(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
inline std::string WithLfAlone(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

// Bytes before the first CR or zero byte.
inline size_t Span(std::string_view text) {
    // Unlike SpanLength this has no upper limit, so callers have to test for overlong text
    // themselves.
    size_t n = 0;
    while (n < text.size() && text[n] != '\r' && text[n] != '\0')
        ++n;
    return n;
}

// The symbol of a COMDAT line that may name the prototype, or nothing.
inline std::optional<std::string> ComdatSymbol(std::string_view line, const std::string &name) {
    if (line.size() < 6 || !Blank(line[0]))
        return std::nullopt;
    size_t i = 0;
    while (i < line.size() && Blank(line[i]))
        ++i;
    if (i == line.size() || line[i] != 'C')
        return std::nullopt;
    std::string_view flag = line.substr(i);
    // Search returns a 1-based position, so only 1 means the flag begins right at the C. Not found
    // (0) and too long (-1) are refused by the same test.
    if (ref::Search(1, Terminated(flag).c_str(), "COMDAT;", 0) != 1)
        return std::nullopt;
    std::string_view rest = flag.substr(0, Span(flag));
    // The last parenthesis is taken because the readable prototype before it may have its own: in
    // COMDAT; "int f(int)" (?f@@YAHH@Z) the result is ?f@@YAHH@Z.
    size_t open = rest.rfind('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    // Only a filter: the name may sit anywhere inside the symbol. HasName makes the exact decision
    // afterwards.
    if (ref::Search(1, Terminated(rest.substr(open)).c_str(), name.c_str(), 0) == 0)
        return std::nullopt;
    std::string_view symbol = rest.substr(open + 1);
    return std::string(symbol.substr(0, symbol.find(')')));
}

inline bool HasName(const std::string &symbol, const std::string &name) {
    // Shared by all calls and overwritten by each, so the comparison is finished before returning
    // and no view of it gets out.
    static char undecorated[kUndecoratedNameSize];
    DWORD n = UnDecorateSymbolName(symbol.c_str(), undecorated, kUndecoratedNameSize, UNDNAME_NAME_ONLY);
    return n != 0 && std::string_view(undecorated, n) == name;
}

// Folds ASCII letters only and does not depend on the locale.
inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

inline bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

// The STDCALL byte count: each parameter's type rounded up to 4 bytes.
inline DWORD StdcallBytes(std::string_view args, bool *pVararg) {
    // A trailing comment may hold commas and colons, which must not count as parameters.
    args = args.substr(0, args.find(';'));
    DWORD total = 0;
    size_t from = 0;
    // The bound includes args.size() so that a trailing comma still yields one last, blank
    // parameter, which adds 0 bytes. For ":DWORD,:QWORD,p:PTR BYTE" the sum is 4 + 8 + 4 = 16.
    while (from <= args.size() && !args.empty()) {
        size_t comma = args.find(',', from);
        std::string_view param =
            args.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        size_t colon = param.find(':');
        std::string_view type = colon == std::string_view::npos ? param : param.substr(colon + 1);
        std::vector<std::string_view> words;
        for (size_t i = 0; i < type.size();) {
            while (i < type.size() && Blank(type[i]))
                ++i;
            size_t j = i;
            while (j < type.size() && !Blank(type[j]))
                ++j;
            if (j > i)
                words.push_back(type.substr(i, j - i));
            i = j;
        }
        // Judged on the whole parameter, not its type: "x:" has no type word but still counts 4
        // bytes.
        bool blank = param.find_first_not_of(" \t") == std::string_view::npos;
        DWORD bytes = blank ? 0 : 4;
        bool ptr = false;
        // The first PTR decides the size and the type it points to is ignored. "FAR PTR BYTE"
        // takes 8 bytes because the word before PTR is FAR; "PTR QWORD" takes 4.
        for (size_t w = 0; w < words.size() && !ptr; ++w)
            if (SameWord(words[w], "PTR")) {
                ptr = true;
                bytes = w > 0 && (SameWord(words[w - 1], "FAR") || SameWord(words[w - 1], "FAR32")) ? 8 : 4;
            }
        // Only the first type word is looked at. A type not listed, BYTE or WORD among them, keeps
        // the 4 bytes set above.
        if (!ptr && !words.empty()) {
            std::string_view t = words[0];
            // The flag is only ever raised here, so the caller must set it to false first.
            if (SameWord(t, "VARARG")) {
                *pVararg = true;
                bytes = 0;
            } else if (SameWord(t, "QWORD") || SameWord(t, "SQWORD") || SameWord(t, "REAL8") ||
                       SameWord(t, "FWORD"))
                bytes = 8;
            else if (SameWord(t, "TBYTE") || SameWord(t, "REAL10"))
                bytes = 12;
            else if (SameWord(t, "OWORD") || SameWord(t, "XMMWORD"))
                bytes = 16;
            else if (SameWord(t, "YMMWORD"))
                bytes = 32;
        }
        total += bytes;
        if (comma == std::string_view::npos)
            break;
        from = comma + 1;
    }
    return total;
}

// The machine of the first file header's machine line: blanks, 1 to 8 hex
// digits, " machine (".
inline bool ListingIsX64(const std::vector<IncludeLine> &listing) {
    for (const IncludeLine &l : listing) {
        // A line may hold the phrase more than once; each occurrence is tried until one has
        // nothing but blanks and a hex number before it.
        for (size_t at = l.text.find(" machine ("); at != std::string::npos;
             at = l.text.find(" machine (", at + 1)) {
            size_t i = 0;
            while (i < at && Blank(l.text[i]))
                ++i;
            if (i == at || at - i > 8)
                continue;
            bool hex = true;
            for (size_t k = i; k < at; ++k)
                hex = hex && std::isxdigit(static_cast<unsigned char>(l.text[k]));
            if (!hex)
                continue;
            // The first valid line settles the answer for the whole listing: "8664 machine (x64)"
            // after blanks gives true, "14C machine (x86)" gives false.
            return std::strtoul(l.text.substr(i, at - i).c_str(), nullptr, 16) == 0x8664;
        }
    }
    // A listing without a machine line is treated as 32-bit.
    return false;
}

// The C++ functions of a generated include of the listing, by the names it
// gives them: every symbol of a COMDAT line's parentheses, once, in listing
// order, named all together; of an object or library, the candidates of
// code and of data its reader gives (objects), as --generate names them.
inline std::map<std::string, std::string> GeneratedFunctions(const std::vector<IncludeLine> &listing, bool x64,
                                                             const std::vector<GenerateCandidate> *objects) {
    GenerateRequest request;
    request.machine = x64 ? MACHINE_X64 : MACHINE_X86;
    if (objects != nullptr)
        request.candidates = *objects;
    std::set<std::string> seen;
    for (const IncludeLine &l : objects != nullptr ? std::vector<IncludeLine>() : listing) {
        if (l.text.find("COMDAT;") == std::string::npos || l.text.rfind('(') == std::string::npos)
            continue;
        const TextSpan span = ::CandidateSymbol(l.text.data(), DWORD(l.text.size()));
        if (span.pText == nullptr)
            continue;
        const std::string symbol(span.pText, span.cchText);
        if (seen.insert(symbol).second)
            request.candidates.push_back({symbol, true});
    }
    std::map<std::string, std::string> functions;
    for (const GeneratedName &g : GeneratedNames(request))
        if (ReadDecoratedName(g.symbol).kind == DecoratedKind::Function)
            functions.emplace(g.name, g.symbol);
    return functions;
}

// The expected result of one conversion. Events hold one entry for each line recognised as a
// prototype, in line order, whether or not a symbol was found.
struct Reference {
    std::string output;
    std::vector<Event> events;
};

// Tells a keyword directly before the first colon from a parameter name, in any letter case.
inline bool IsLanguageOrDistance(std::string_view w) {
    for (const char *k : {"PROTO", "C", "SYSCALL", "STDCALL", "PASCAL", "FORTRAN", "BASIC", "FASTCALL",
                          "VECTORCALL", "NEAR", "FAR", "NEAR16", "NEAR32", "FAR16", "FAR32"})
        if (SameWord(w, k))
            return true;
    return false;
}

inline Reference ReferenceConversion(const std::vector<IncludeLine> &lines,
                                     const std::vector<IncludeLine> &listing,
                                     const std::vector<GenerateCandidate> *objects = nullptr) {
    Reference r;
    if (!lines.empty() && lines[0].text.size() >= 2 &&
        ((lines[0].text[0] == '\xFF' && lines[0].text[1] == '\xFE') ||
         (lines[0].text[0] == '\xFE' && lines[0].text[1] == '\xFF')))
        return r;  // a UTF-16 include: refused, nothing written
    const bool x64 = ListingIsX64(listing);
    // Worked out for the first line that needs them.
    std::optional<std::map<std::string, std::string>> generated;
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string copy = lines[n].text + (lines[n].crlf ? "\r\n" : "");
        std::string mark;
        std::string line = lines[n].text;
        if (n == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            mark = line.substr(0, 3);
            line = line.substr(3);
        }
        std::string_view span = std::string_view(line).substr(0, Span(line));
        if (line.size() < 5 || span.size() >= 1040 ||
            ref::SearchWord(1, Terminated(span.substr(0, span.find(';'))).c_str(), "PROTO", 1, " \t", " \t") <=
                0) {
            r.output += copy;
            continue;
        }
        size_t i = 0;
        while (i < span.size() && Blank(span[i]))
            ++i;
        size_t start = i;
        while (i < span.size() && !Blank(span[i]))
            ++i;
        const size_t nameEnd = i;
        std::string name(span.substr(start, i - start));
        while (i < span.size() && span[i] != ':' && span[i] != ';')
            ++i;
        size_t argStart = i;
        if (i < span.size() && span[i] == ':') {
            size_t w = i;
            while (w > nameEnd && !Blank(span[w - 1]) && span[w - 1] != ',')
                --w;
            if (w < i && !IsLanguageOrDistance(span.substr(w, i - w)))
                argStart = w;
        }
        const std::string args(span.substr(argStart));

        std::optional<std::string> chosen;
        SymbolFacts chosenFacts;
        std::vector<std::string> functions;
        if (!name.empty()) {
            for (const IncludeLine &l : listing) {
                std::optional<std::string> symbol = ComdatSymbol(l.text, name);
                if (!symbol || !HasName(*symbol, name))
                    continue;
                // The symbol's kind is read as the conversion reads it.
                SymbolFacts facts;
                ClassifySymbol(symbol->data(), DWORD(symbol->size()), name.c_str(), DWORD(name.size()), &facts);
                if (facts.cpp && facts.function &&
                    std::find(functions.begin(), functions.end(), *symbol) == functions.end())
                    functions.push_back(*symbol);
                if (!chosen && facts.Usable()) {
                    chosen = symbol;
                    chosenFacts = facts;
                }
            }
        }
        // A name too long to keep is never looked up: the line is copied,
        // though the listing may well have symbols of that name.
        if (name.size() >= kProtoNameSize)
            chosen.reset();
        std::string convention = chosenFacts.convention;
        const std::string global = "?" + name + "@@Y";
        if (chosen && functions.size() > 1 && chosen->compare(0, global.size(), global) == 0) {
            std::vector<std::string> rivals;
            for (const IncludeLine &l : listing) {
                std::optional<std::string> symbol = ComdatSymbol(l.text, name);
                if (symbol && HasName(*symbol, name) && symbol->compare(0, global.size(), global) == 0 &&
                    std::find(rivals.begin(), rivals.end(), *symbol) == rivals.end())
                    rivals.push_back(*symbol);
            }
            std::string other;
            OverloadChoice how = OVERLOAD_FIRST;
            if (rivals.size() > 1)
                ChooseOverload(rivals, args, x64 ? MACHINE_X64 : MACHINE_X86, &other, &how);
            if (!other.empty() && other != *chosen) {
                chosen = other;
                convention = CallConvWord(ReadDecoratedName(other).convention);
            }
        }
        if (!chosen && !name.empty() && name.size() < kProtoNameSize) {
            if (!generated)
                generated = GeneratedFunctions(listing, x64, objects);
            const auto it = generated->find(name);
            if (it != generated->end()) {
                chosen = it->second;
                convention = CallConvWord(ReadDecoratedName(it->second).convention);
            }
        }
        r.events.push_back({DWORD(n + 1), name, chosen.has_value(), chosen.value_or(""), DWORD(functions.size())});
        if (!chosen) {
            r.output += copy;
            continue;
        }
        const std::string &sym = *chosen;
        const std::string textequ = "\t\t" + name + " TEXTEQU <" + sym + ">\r\n";
        const bool cdecl = convention == "__cdecl";
        r.output += mark;
        bool vararg = false;
        const DWORD bytes = StdcallBytes(args, &vararg);
        if (x64 && cdecl)
            r.output += "\t\t" + sym + " PROTO " + args + "\r\n" + textequ;
        else if (x64)
            r.output += "\t\tEXTERNDEF " + sym + ":PROC\r\n" + textequ;
        else if (cdecl || (convention == "__stdcall" && vararg))
            r.output += "\t\t" + sym + " PROTO SysCall " + args + "\r\n" + textequ;
        else if (convention == "__stdcall") {
            const std::string written = "\t\t" + name + " PROTO STDCALL " + args + "\r\n\t\tEXTERNDEF SYSCALL " +
                                        sym + ":NEAR\r\n\t\tALIAS <_" + name + "@" + std::to_string(bytes) +
                                        "> = <" + sym + ">\r\n";
            // An include that holds these very lines from here on keeps them.
            std::string rest = line + (lines[n].crlf ? "\r\n" : "");
            for (size_t k = n + 1; k < lines.size() && rest.size() < written.size(); ++k)
                rest += lines[k].text + (lines[k].crlf ? "\r\n" : "");
            r.output += rest.compare(0, written.size(), written) == 0 ? copy.substr(mark.size()) : written;
        } else
            r.output += "\t\tEXTERNDEF SYSCALL " + sym + ":NEAR\r\n" + textequ;
    }
    return r;
}

// One fuzz input holds both files: the include before the separator and the
// listing after it, or, without a separator, the two halves.
constexpr std::string_view kInputSeparator = "=====LISTING=====";

// Both members are views into the fuzz input, which must outlive them.
struct InputPair {
    std::string_view include;
    std::string_view listing;
};

inline InputPair SplitInput(std::string_view input) {
    // The first separator counts; a second one would be part of the listing. Without one, an input
    // of 7 bytes splits into 3 and 4.
    size_t sep = input.find(kInputSeparator);
    if (sep != std::string_view::npos)
        return {input.substr(0, sep), input.substr(sep + kInputSeparator.size())};
    return {input.substr(0, input.size() / 2), input.substr(input.size() / 2)};
}

}  // namespace ref
