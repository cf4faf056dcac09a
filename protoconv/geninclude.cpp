// The writer of a generated include. Everything it writes comes from the
// symbols themselves, read by our own reader (signature.h), so that the
// Linux and the Windows build write the same bytes; the undecorator is asked
// only for the comment of a name that reader cannot read.
#include "protoconv/geninclude.h"

#include "textkit/parallel.h"

#include "protoconv/gennames.h"
#include "protoconv/signature.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <set>
#include <unordered_set>

namespace {

// How a symbol's lines are written.
enum class Form {
    SysCall,       // x86: sym PROTO SysCall args; name TEXTEQU <sym>
    StdcallAlias,  // x86: name PROTO STDCALL args; EXTERNDEF SYSCALL sym:NEAR; ALIAS <_name@N> = <sym>
    Near,          // x86: EXTERNDEF SYSCALL sym:NEAR; name TEXTEQU <sym>
    Proto64,       // x64: sym PROTO args; name TEXTEQU <sym>
    Proc64,        // x64: EXTERNDEF sym:PROC; name TEXTEQU <sym>
    CStdcall,      // x86 C _Name@N under its own name: Name PROTO STDCALL args
    CCdecl,        // x86 C _Name under its own name: Name PROTO C :VARARG
    C64,           // x64 C Name under its own name: Name PROTO :VARARG
    Variable,      // EXTERNDEF [SYSCALL] sym:T; name TEXTEQU <sym>
};

struct Entry {
    std::string symbol;
    bool variable = false;
    std::string qualified;  // what --match and the naming read
    std::string comment;    // the first comment line's text, behind "; "
    std::string note;       // the second comment line's text, "" for none
    bool warn = false;      // the note is also a warning
    Form form = Form::Near;
    std::string args;  // the argument text
    unsigned stdcallBytes = 0;
    std::string cName;               // a C function's own name, written as is when it stays the name
    std::string varType;             // Variable: its type
    std::vector<std::string> types;  // for names that collide
    std::string name;
    bool function = false;  // a C++ function the reader read
};

const char kCallByHand[] = "; call it by hand";

std::string TypeWord(const ParamType &p) { return p.Fits() ? p.Text() : "ANY"; }

const char *NoFitWords(NoFit why) {
    switch (why) {
    case NoFit::ClassByValue:
        return "a class, structure or union by value, whose size the name does not tell";
    case NoFit::VectorByValue:
        return "a vector type by value";
    case NoFit::MemberPointer:
        return "a pointer to a member, whose size depends on its class";
    case NoFit::Fits:
    case NoFit::Other:
        break;
    }
    return "of a type no argument type stands for";
}

// Why a convention gets no PROTO, and how it is called.
std::string ConventionNote(CallConv conv, bool x64) {
    if (x64) {
        if (conv == CallConv::Vectorcall)
            return "__vectorcall: the first four arguments go in RCX, RDX, R8 and R9, or in XMM0 to XMM3 "
                   "by their position (vectors and floating-point values in XMM0 to XMM5), with stack "
                   "space for them" +
                   std::string(kCallByHand);
        return std::string(CallConvWord(conv)) + ": a convention no PROTO names" + kCallByHand;
    }
    switch (conv) {
    case CallConv::Thiscall:
        return "__thiscall: put the object's address in ECX, push the arguments (the last first) and call "
               "it; the callee removes them";
    case CallConv::Fastcall:
        return "__fastcall: the first two arguments of up to 4 bytes go in ECX and EDX, the others are "
               "pushed (the last first); the callee removes them";
    case CallConv::Vectorcall:
        return "__vectorcall: as __fastcall, with floating-point and vector arguments in XMM0 to XMM5; "
               "the callee removes the pushed ones";
    default:
        return std::string(CallConvWord(conv)) + ": a convention no PROTO names" + kCallByHand;
    }
}

// A function read from its decorated name.
void PlanFunction(const DecoratedSymbol &d, bool x64, Entry *e) {
    e->qualified = d.qualifiedName;
    e->comment = d.complete;
    for (const ParamType &p : d.params)
        e->types.push_back(TypeWord(p));

    const bool byConvention = x64 ? d.convention != CallConv::Vectorcall
                                  : d.convention == CallConv::Cdecl || d.convention == CallConv::Stdcall;
    std::string why;
    if (!byConvention) {
        why = ConventionNote(d.convention, x64);
    } else if (!d.result.Fits()) {
        why = std::string("it returns ") + NoFitWords(d.result.why) + kCallByHand;
    } else {
        for (size_t k = 0; k < d.params.size(); ++k)
            if (!d.params[k].Fits()) {
                why = "parameter " + std::to_string(k + 1) + " is " + NoFitWords(d.params[k].why) + kCallByHand;
                break;
            }
    }
    if (!why.empty()) {
        e->form = x64 ? Form::Proc64 : Form::Near;
        e->note = "no PROTO: " + why;
        e->warn = true;
        return;
    }
    // The object's address is the first argument of a member that takes one.
    std::vector<ParamType> args = d.params;
    if (d.member) {
        ParamType object;
        object.kind = ParamType::Pointer;
        args.insert(args.begin(), object);
    }
    e->args = ArgumentText(args);
    bool vararg = false;
    for (const ParamType &p : args) {
        if (p.kind == ParamType::Vararg)
            vararg = true;
        e->stdcallBytes += p.kind == ParamType::Value    ? ArgTypeStackBytes(p.type)
                           : p.kind == ParamType::Vararg ? 0
                                                         : 4;
    }
    if (x64)
        e->form = Form::Proto64;
    else if (d.convention == CallConv::Stdcall && !vararg)
        e->form = Form::StdcallAlias;
    else
        e->form = Form::SysCall;
}

bool AllDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A C function: its symbol tells its convention, and on x86 the bytes of
// its arguments, but not their types.
void PlanCFunction(const std::string &symbol, bool x64, Entry *e) {
    e->comment = symbol;
    const size_t at = symbol.rfind('@');
    // "Name@@N": __vectorcall on either machine.
    if (at != std::string::npos && at >= 2 && symbol[at - 1] == '@' &&
        AllDigits(std::string_view(symbol).substr(at + 1))) {
        e->cName = symbol.substr(0, at - 1);
        e->form = x64 ? Form::Proc64 : Form::Near;
        e->types = {"ANY"};
        e->note = "no PROTO: a C __vectorcall function of " + symbol.substr(at + 1) +
                  " bytes of arguments, whose types its symbol does not tell" + kCallByHand;
        e->warn = true;
        return;
    }
    if (x64) {
        e->cName = symbol;
        e->form = Form::C64;
        e->args = ":VARARG";
        e->types = {"VARARG"};
        e->note = "argument types unknown: a C function, whose symbol does not tell them";
        return;
    }
    if (symbol[0] == '@' && at != std::string::npos && at > 1 &&
        AllDigits(std::string_view(symbol).substr(at + 1))) {
        e->cName = symbol.substr(1, at - 1);
        e->form = Form::Near;
        e->types = {"ANY"};
        e->note = "no PROTO: a C __fastcall function of " + symbol.substr(at + 1) +
                  " bytes of arguments: the first two of up to 4 bytes go in ECX and EDX, the others are "
                  "pushed (the last first); the callee removes them";
        e->warn = true;
        return;
    }
    if (symbol[0] == '_' && at != std::string::npos && at > 1 &&
        AllDigits(std::string_view(symbol).substr(at + 1))) {
        e->cName = symbol.substr(1, at - 1);
        const std::string count = symbol.substr(at + 1);
        // More than 64 DWORDs, or bytes no DWORDs make, are no prototype
        // to write out.
        const unsigned long bytes = count.size() <= 4 ? std::stoul(count) : 0;
        if (count.size() > 4 || bytes % 4 != 0 || bytes > 4 * 64) {
            e->form = Form::Near;
            e->types = {"ANY"};
            e->note = "no PROTO: a C __stdcall function of " + count +
                      " bytes of arguments, more than a prototype of DWORDs is written for" + kCallByHand;
            e->warn = true;
            return;
        }
        e->form = Form::CStdcall;
        e->stdcallBytes = static_cast<unsigned>(bytes);
        std::vector<ParamType> args(bytes / 4);
        for (ParamType &p : args) {
            p.kind = ParamType::Value;
            p.type = ArgType::DWord;
            e->types.push_back("DWORD");
        }
        e->args = ArgumentText(args);
        e->note =
            "argument types unknown: a C __stdcall function of " + count + " bytes of arguments, given as DWORDs";
        return;
    }
    if (symbol[0] == '_' && symbol.size() > 1) {
        e->cName = symbol.substr(1);
        e->form = Form::CCdecl;
        e->args = ":VARARG";
        e->types = {"VARARG"};
        e->note = "argument types unknown: a C function, whose symbol does not tell them";
        return;
    }
    e->cName = symbol;
    e->form = Form::Near;
    e->types = {"ANY"};
    e->note = "no PROTO: a C symbol of no convention the assembler decorates" + std::string(kCallByHand);
    e->warn = true;
}

void PlanVariable(const DecoratedSymbol &d, bool x64, Entry *e) {
    e->qualified = d.qualifiedName;
    e->comment = d.complete;
    e->variable = true;
    e->form = Form::Variable;
    if (d.pointerVariable)
        // An x64 pointer is marked __ptr64; an array, named as a pointer to
        // its element, is not, and is used by its address.
        e->varType = !x64 ? "DWORD" : d.pointerMarked64 ? "QWORD" : "BYTE";
    else if (d.variable.kind == ParamType::Value)
        e->varType = ArgTypeName(d.variable.type);
    else
        e->varType = "BYTE";
    e->types = {e->varType};
}

// Bytes a comment may not hold as they are: control bytes would end or
// break the line.
std::string Printable(std::string_view text) {
    std::string s(text);
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return s;
}

void AppendComment(std::string *out, std::string_view text) {
    std::string line = "; " + Printable(text);
    const size_t room = kLongestIncludeLine - 2;  // the CR LF
    if (line.size() > room)
        line = line.substr(0, room - 4) + " ...";
    *out += line;
    *out += "\r\n";
}

std::string Line(std::initializer_list<std::string_view> pieces) {
    std::string line = "\t\t";
    for (std::string_view piece : pieces)
        line += piece;
    return line;
}

// The lines of one entry, without their CR LF.
std::vector<std::string> LinesOf(const Entry &e, bool x64) {
    const std::string &sym = e.symbol;
    const std::string &name = e.name;
    const std::string textequ = Line({name, " TEXTEQU <", sym, ">"});
    switch (e.form) {
    case Form::SysCall:
        return {Line({sym, " PROTO SysCall ", e.args}), textequ};
    case Form::StdcallAlias:
        return {Line({name, " PROTO STDCALL ", e.args}), Line({"EXTERNDEF SYSCALL ", sym, ":NEAR"}),
                Line({"ALIAS <_", name, "@", std::to_string(e.stdcallBytes), "> = <", sym, ">"})};
    case Form::Near:
        return {Line({"EXTERNDEF SYSCALL ", sym, ":NEAR"}), textequ};
    case Form::Proto64:
        return {Line({sym, " PROTO ", e.args}), textequ};
    case Form::Proc64:
        return {Line({"EXTERNDEF ", sym, ":PROC"}), textequ};
    case Form::CStdcall:
        if (name == e.cName)
            return {Line({name, " PROTO STDCALL ", e.args})};
        return {Line({name, " PROTO STDCALL ", e.args}), Line({"EXTERNDEF SYSCALL ", sym, ":NEAR"}),
                Line({"ALIAS <_", name, "@", std::to_string(e.stdcallBytes), "> = <", sym, ">"})};
    case Form::CCdecl:
        if (name == e.cName)
            return {Line({name, " PROTO C ", e.args})};
        return {Line({sym, " PROTO SysCall ", e.args}), textequ};
    case Form::C64:
        if (name == e.cName)
            return {Line({name, " PROTO ", e.args})};
        return {Line({sym, " PROTO ", e.args}), textequ};
    case Form::Variable:
        return {Line({x64 ? "EXTERNDEF " : "EXTERNDEF SYSCALL ", sym, ":", e.varType}), textequ};
    }
    return {};
}

std::string FileNameOf(const std::string &input) {
    if (input.empty() || input == "-")
        return "standard input";
    const size_t slash = input.find_last_of("/\\");
    return slash == std::string::npos ? input : input.substr(slash + 1);
}

std::string Plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

bool GlobMatches(std::string_view pattern, std::string_view text) {
    // The classic backtracking match: on a mismatch, the last "*" takes one
    // more byte.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

namespace {

// Every symbol the include writes, planned and named, in input order; what
// is left out is counted and, where a user would look for it, warned of.
std::vector<Entry> PlanEntries(const GenerateRequest &request, const UndecorateFn &undecorate,
                               GenerateResult *pResult) {
    const bool x64 = request.machine == MACHINE_X64;
    const std::vector<GenerateCandidate> &candidates = request.candidates;
    // A symbol offered twice (an inline function in two members) is one.
    std::vector<uint32_t> unique;
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(candidates.size());
        unique.reserve(candidates.size());
        for (size_t ci = 0; ci < candidates.size(); ++ci)
            if (!candidates[ci].symbol.empty() && seen.insert(candidates[ci].symbol).second)
                unique.push_back(static_cast<uint32_t>(ci));
    }
    // Planned on several threads, each name on its own: a library has a
    // hundred thousand of them. What a part leaves out is told in input
    // order once every part is done.
    struct Part {
        std::vector<Entry> entries;
        std::vector<GenerateWarning> warnings;
        size_t leftOut = 0;
        std::vector<size_t> undecorated;  // entries that take the undecorator's comment
    };
    constexpr size_t kPerPart = 2048;
    std::vector<Part> parts((unique.size() + kPerPart - 1) / kPerPart);
    RunParts(parts.size(), [&](size_t part) {
        Part &out = parts[part];
        const size_t end = std::min(unique.size(), (part + 1) * kPerPart);
        out.entries.reserve(end - part * kPerPart);
        for (size_t u = part * kPerPart; u < end; ++u) {
            const GenerateCandidate &c = candidates[unique[u]];
            Entry e;
            e.symbol = c.symbol;
            if (c.symbol.compare(0, 6, "__imp_") == 0) {
                ++out.leftOut;
                continue;
            }
            if (c.symbol[0] != '?') {
                // C variables: their type is unknown.
                if (!c.code) {
                    ++out.leftOut;
                    continue;
                }
                PlanCFunction(c.symbol, x64, &e);
                e.qualified = e.cName;
                out.entries.push_back(std::move(e));
                continue;
            }
            const DecoratedSymbol d = ReadDecoratedName(c.symbol);
            if (d.kind == DecoratedKind::CompilerMade || d.thunk) {
                ++out.leftOut;
                continue;
            }
            if (c.symbol.size() > kLongestUsableSymbol) {
                ++out.leftOut;
                GenerateWarning w;
                w.symbol = c.symbol;
                w.text = "left out: its decorated name is longer than the " +
                         std::to_string(kLongestUsableSymbol) + " characters the assembler takes";
                out.warnings.push_back(w);
                continue;
            }
            if (d.kind == DecoratedKind::Function && !c.code) {
                // A function's name on data (a constant's import): nothing
                // to call, and no variable of a type the name tells.
                ++out.leftOut;
                GenerateWarning w;
                w.symbol = c.symbol;
                w.text = "left out: a function's decorated name on a symbol of data, which is no function to call";
                out.warnings.push_back(w);
                continue;
            }
            if (d.kind == DecoratedKind::Function) {
                PlanFunction(d, x64, &e);
                e.function = true;
            } else if (d.kind == DecoratedKind::Variable) {
                PlanVariable(d, x64, &e);
            } else if (!c.code) {
                ++out.leftOut;
                GenerateWarning w;
                w.symbol = c.symbol;
                w.text = "left out: a data symbol whose decorated name could not be read (" + d.problem + ")";
                out.warnings.push_back(w);
                continue;
            } else {
                e.comment = c.symbol;
                e.qualified = c.symbol;
                e.form = x64 ? Form::Proc64 : Form::Near;
                e.types = {"ANY"};
                e.note = "no PROTO: its decorated name could not be read (" + d.problem + ")" + kCallByHand;
                e.warn = true;
                out.undecorated.push_back(out.entries.size());
            }
            out.entries.push_back(std::move(e));
        }
    });
    std::vector<Entry> entries;
    size_t total = 0;
    for (const Part &part : parts)
        total += part.entries.size();
    entries.reserve(total);
    for (Part &part : parts) {
        pResult->leftOut += part.leftOut;
        for (GenerateWarning &w : part.warnings)
            pResult->warnings.push_back(std::move(w));
        // The undecorator on this thread alone: it may take one caller at a
        // time.
        if (undecorate)
            for (size_t k : part.undecorated) {
                const std::string text = undecorate(part.entries[k].symbol);
                if (!text.empty())
                    part.entries[k].comment = text;
            }
        for (Entry &e : part.entries)
            entries.push_back(std::move(e));
        std::vector<Entry>().swap(part.entries);
    }

    // Named among all of them, so that the globs keep the names an include
    // of the whole input gives.
    // The requests borrow the entries' texts and give them back.
    std::vector<NameRequest> requests(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        requests[k].qualifiedName = std::move(entries[k].qualified);
        requests[k].decorated = std::move(entries[k].symbol);
        requests[k].types = std::move(entries[k].types);
    }
    std::vector<std::string> names = GenerateNames(requests);
    for (size_t k = 0; k < entries.size(); ++k) {
        entries[k].qualified = std::move(requests[k].qualifiedName);
        entries[k].symbol = std::move(requests[k].decorated);
        entries[k].types = std::move(requests[k].types);
        entries[k].name = std::move(names[k]);
    }
    if (!request.match.empty()) {
        std::vector<Entry> kept;
        for (Entry &e : entries)
            for (const std::string &pattern : request.match)
                if (GlobMatches(pattern, e.qualified)) {
                    kept.push_back(std::move(e));
                    break;
                }
        entries.swap(kept);
    }

    return entries;
}

}  // namespace

std::vector<GeneratedName> GeneratedNames(const GenerateRequest &request) {
    GenerateResult ignored;
    std::vector<GeneratedName> names;
    for (const Entry &e : PlanEntries(request, UndecorateFn(), &ignored))
        names.push_back({e.symbol, e.name, e.qualified, e.function});
    return names;
}

namespace {

bool IsIdentByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool PlainParts(std::string_view sym, std::vector<std::string_view> *pParts) {
    size_t at = 1;
    bool structor = false;
    if (sym.size() > 3 && sym[0] == '?' && sym[1] == '?' && (sym[2] == '0' || sym[2] == '1')) {
        at = 3;
        structor = true;
    } else if (sym.size() < 2 || sym[0] != '?' || sym[1] == '?') {
        return false;
    }
    const size_t end = sym.find("@@", at);
    if (end == std::string_view::npos || end + 2 >= sym.size())
        return false;
    pParts->clear();
    for (size_t i = at; i <= end;) {
        const size_t next = sym.find('@', i);
        const std::string_view part = sym.substr(i, next - i);
        if (part.empty() || (part[0] >= '0' && part[0] <= '9'))
            return false;
        for (char c : part)
            if (!IsIdentByte(c))
                return false;
        pParts->push_back(part);
        i = next + 1;
        if (next == end)
            break;
    }
    if (structor)
        pParts->insert(pParts->begin(), pParts->front());
    return true;
}

namespace {

// The texts PlanEntries may name a candidate of no plain form by (its
// qualified name as the reader reads it, its symbol when the reader cannot
// read it, a C function's own name), none when it leaves the candidate out.
void ReadingsOf(std::string_view symbol, bool code, bool x64, std::vector<std::string> *pTexts) {
    pTexts->clear();
    if (symbol.empty() || symbol.compare(0, 6, "__imp_") == 0)
        return;
    if (symbol[0] != '?') {
        if (!code)
            return;
        Entry e;
        PlanCFunction(std::string(symbol), x64, &e);
        pTexts->push_back(e.cName);
        return;
    }
    if (symbol.size() > kLongestUsableSymbol)
        return;
    const DecoratedSymbol d = ReadDecoratedName(symbol);
    if ((d.kind == DecoratedKind::Function || d.kind == DecoratedKind::Variable) && !d.thunk)
        pTexts->push_back(d.qualifiedName);
    else if (d.kind == DecoratedKind::Unreadable && code)
        pTexts->emplace_back(symbol);
}

}  // namespace

void PossibleBasesOf(std::string_view symbol, bool code, ListingMachine machine,
                     std::vector<std::string> *pBases) {
    pBases->clear();
    // A plain form's collapsed name is its parts joined by "_", outermost
    // first: they are identifier bytes already. Not thread_local: on a
    // pool thread its destructor's registration needs memory, and the
    // runtime ends the process when it finds none.
    std::vector<std::string_view> parts;
    if (symbol.size() <= kLongestUsableSymbol && PlainParts(symbol, &parts)) {
        std::string base;
        for (size_t k = parts.size(); k-- > 0;)
            base.append(base.empty() ? "" : "_").append(parts[k]);
        BasesOfCollapsed(std::move(base), symbol, pBases);
        if (code)
            BasesOfCollapsed(CollapseToIdentifier(symbol), symbol, pBases);
        return;
    }
    std::vector<std::string> texts;
    ReadingsOf(symbol, code, machine == MACHINE_X64, &texts);
    for (const std::string &text : texts)
        BasesOfCollapsed(CollapseToIdentifier(text), symbol, pBases);
}

GenerateResult GenerateInclude(const GenerateRequest &request, const UndecorateFn &undecorate) {
    GenerateResult result;
    const bool x64 = request.machine == MACHINE_X64;
    std::vector<Entry> entries = PlanEntries(request, undecorate, &result);
    const size_t n = entries.size();
    // Each entry's text (its comments and lines, CR LF ends) on several
    // threads, then the texts in the byte order of the names.
    std::vector<std::string> texts(n);
    constexpr size_t kPerPart = 2048;
    RunRanges(n, kPerPart, [&](size_t, size_t first, size_t end) {
        for (size_t k = first; k < end; ++k) {
            Entry &e = entries[k];
            std::vector<std::string> lines = LinesOf(e, x64);
            bool tooLong = false;
            for (const std::string &line : lines)
                if (line.size() + 2 > kLongestIncludeLine)
                    tooLong = true;
            if (tooLong) {
                // A prototype of very many parameters under a long name:
                // the lines that fit whatever the name.
                e.form = x64 ? Form::Proc64 : Form::Near;
                e.note = "no PROTO: its prototype would be longer than the assembler's line of " +
                         std::to_string(kLongestIncludeLine) + " bytes" + kCallByHand;
                e.warn = true;
                lines = LinesOf(e, x64);
            }
            std::string &text = texts[k];
            AppendComment(&text, e.comment);
            if (!e.note.empty())
                AppendComment(&text, e.note);
            for (const std::string &line : lines) {
                text += line;
                text += "\r\n";
            }
        }
    });
    for (const Entry &e : entries) {
        if (e.variable)
            ++result.variables;
        else if (e.form == Form::Near || e.form == Form::Proc64)
            ++result.withoutProto;
        else
            ++result.withProto;
    }
    result.functions = result.withProto + result.withoutProto;
    if (result.Empty())
        return result;

    // Sorted in parts on several threads, then merged.
    std::vector<size_t> order(n);
    for (size_t k = 0; k < n; ++k)
        order[k] = k;
    const auto byName = [&](size_t a, size_t b) { return entries[a].name < entries[b].name; };
    std::vector<size_t> bounds;
    for (size_t at = 0; at < n; at += kPerPart * 4)
        bounds.push_back(at);
    bounds.push_back(n);
    RunParts(bounds.size() - 1, [&](size_t part) {
        std::sort(order.begin() + bounds[part], order.begin() + bounds[part + 1], byName);
    });
    for (size_t width = 1; width + 1 < bounds.size(); width *= 2) {
        const size_t runs = (bounds.size() - 1 + 2 * width - 1) / (2 * width);
        RunParts(runs, [&](size_t run) {
            const size_t lo = bounds[run * 2 * width];
            const size_t mid = bounds[std::min(bounds.size() - 1, run * 2 * width + width)];
            const size_t hi = bounds[std::min(bounds.size() - 1, run * 2 * width + 2 * width)];
            std::inplace_merge(order.begin() + lo, order.begin() + mid, order.begin() + hi, byName);
        });
    }

    std::string &out = result.bytes;
    AppendComment(&out, "Functions and variables of " + FileNameOf(request.inputName) + " (" +
                            (x64 ? "x64" : "x86") + "), generated by Symbridge.");
    AppendComment(&out, Plural(result.functions, "function", "functions") + " (" +
                            std::to_string(result.withProto) + " with a PROTO, " +
                            std::to_string(result.withoutProto) + " called by hand as their comments say), " +
                            Plural(result.variables, "variable", "variables") + ".");
    AppendComment(&out, "Assemble with option casemap:none (or /Cx): the names are case-sensitive.");
    // Where each text goes, then the copies on several threads.
    std::vector<size_t> at(n + 1);
    at[0] = out.size();
    for (size_t k = 0; k < n; ++k)
        at[k + 1] = at[k] + texts[order[k]].size();
    out.resize(at[n]);
    RunRanges(n, kPerPart * 4, [&](size_t, size_t first, size_t end) {
        for (size_t k = first; k < end; ++k) {
            std::memcpy(&out[at[k]], texts[order[k]].data(), texts[order[k]].size());
            std::string().swap(texts[order[k]]);
        }
    });
    for (size_t k : order) {
        const Entry &e = entries[k];
        if (e.warn) {
            GenerateWarning w;
            w.symbol = e.symbol;
            w.name = e.name;
            w.text = e.note;
            result.warnings.push_back(w);
        }
    }
    return result;
}
