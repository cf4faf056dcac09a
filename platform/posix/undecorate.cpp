// dbghelp's undecorator for the POSIX layer, built on LLVM's demangler for
// Microsoft C++ decorated names.
#include "platform/perthread.h"
#include "platform/winapi.h"

#include <llvm/Demangle/MicrosoftDemangle.h>
#include <llvm/Demangle/MicrosoftDemangleNodes.h>
#include <llvm/Demangle/Utility.h>

#include <ctype.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace {

// Microsoft's compilers replace a decorated name longer than this by a hash
// of it, so no real symbol is longer. The demangler recurses once for every
// nesting level of a name; the bound keeps a made-up name from exhausting the
// stack.
const size_t kLongestDecoratedName = 4096;

// Copies as much of text as fits in out with its terminator, as the Windows
// call does with a short buffer: maxLen - 1 characters, then the terminator.
DWORD CopyCut(const char *text, size_t len, PSTR out, DWORD maxLen) {
    size_t n = len < maxLen - 1 ? len : maxLen - 1;
    memcpy(out, text, n);
    out[n] = '\0';
    return static_cast<DWORD>(n);
}

// LLVM and dbghelp space their texts differently: dbghelp separates the
// closing brackets of nested template arguments ("Box<Box<int> >"), puts
// no blank after the commas of argument lists ("max<int,char>",
// "(int,int)") and none between the calling convention and the "*" of a
// function pointer ("(__cdecl*)(int)"). The symbol of an operator name
// ("operator>>", "operator,") is left as it is.
bool IsWordChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

std::string SpaceAsDbghelp(const std::string &text) {
    static const char kOperator[] = "operator";
    const size_t kOperatorLen = sizeof kOperator - 1;
    std::string result;
    result.reserve(text.size() + 8);
    size_t i = 0;
    while (i < text.size()) {
        // The bytes no rule looks at go over in one piece.
        size_t plain = i;
        while (plain < text.size() && text[plain] != 'o' && text[plain] != '(' && text[plain] != '>' &&
               text[plain] != ',')
            ++plain;
        if (plain > i) {
            result.append(text, i, plain - i);
            i = plain;
            continue;
        }
        const bool wordStart = text[i] == 'o' && (i == 0 || !IsWordChar(text[i - 1]));
        if (wordStart && text.compare(i, kOperatorLen, kOperator) == 0) {
            size_t end = i + kOperatorLen;
            while (end < text.size() && text[end] != '\0' && strchr("<>=-*!+/%^&|~,", text[end]) != nullptr)
                ++end;
            result.append(text, i, end - i);
            i = end;
            continue;
        }
        if (text[i] == '(' && text.compare(i, 3, "(__") == 0) {
            size_t end = i + 3;
            while (end < text.size() && IsWordChar(text[end]))
                ++end;
            result.append(text, i, end - i);
            i = end;
            if (text.compare(i, 2, " *") == 0)
                ++i;
            continue;
        }
        result += text[i];
        if (text[i] == '>' && i + 1 < text.size() && text[i + 1] == '>')
            result += ' ';
        if (text[i] == ',' && i + 1 < text.size() && text[i + 1] == ' ')
            ++i;
        ++i;
    }
    return result;
}

// The compiler-made functions LLVM names with abbreviations; dbghelp
// spells them out.
const struct {
    const char *llvm;
    const char *dbghelp;
} kSpecialNames[] = {
    {"`scalar deleting dtor'", "`scalar deleting destructor'"},
    {"`vector deleting dtor'", "`vector deleting destructor'"},
    {"`vbase dtor'", "`vbase destructor'"},
    {"`default ctor closure'", "`default constructor closure'"},
    {"`copy ctor closure'", "`copy constructor closure'"},
    {"`local vftable ctor closure'", "`local vftable constructor closure'"},
    {"`vector ctor iterator'", "`vector constructor iterator'"},
    {"`vector dtor iterator'", "`vector destructor iterator'"},
    {"`vector vbase ctor iterator'", "`vector vbase constructor iterator'"},
    {"`vector copy ctor iterator'", "`vector copy constructor iterator'"},
    {"`eh vector ctor iterator'", "`eh vector constructor iterator'"},
    {"`eh vector dtor iterator'", "`eh vector destructor iterator'"},
    {"`eh vector vbase ctor iterator'", "`eh vector vbase constructor iterator'"},
    {"`EH vector copy ctor iterator'", "`eh vector copy constructor iterator'"},
    {"`EH vector vbase copy ctor iterator'", "`eh vector vbase copy constructor iterator'"},
    {"`managed vector ctor iterator'", "`managed vector constructor iterator'"},
    {"`managed vector dtor iterator'", "`managed vector destructor iterator'"},
};

// LLVM's text in dbghelp's wording and spacing.
std::string AsDbghelp(const std::string &llvmText) {
    std::string text = SpaceAsDbghelp(llvmText);
    // Every special name starts with a "`", which few texts hold.
    if (text.find('`') == std::string::npos)
        return text;
    for (const auto &special : kSpecialNames) {
        const size_t from = strlen(special.llvm);
        const size_t to = strlen(special.dbghelp);
        for (size_t at = text.find(special.llvm); at != std::string::npos; at = text.find(special.llvm, at + to))
            text.replace(at, from, special.dbghelp);
    }
    return text;
}

// The last names parsed on a thread, with the demangler that holds their
// nodes (which point into the name): the lookup of a prototype asks for a
// symbol's name alone and then for its whole declaration, one parse for both.
struct Parsed {
    std::string name;
    std::unique_ptr<llvm::ms_demangle::Demangler> demangler;
    llvm::ms_demangle::SymbolNode *symbol = nullptr;  // null: it does not parse
};
constexpr size_t kParsedKept = 2;

// The demangler's own blocks still held (a text it renders to remember a
// name, for one): they are freed by the demangler itself on every path but
// the bad_alloc its allocator throws, which leaves its frames without their
// clean-up. LLVM 14 holds one at a time; a few more are kept in case.
constexpr size_t kLooseKept = 8;

// What the undecorator keeps on a thread from call to call: those names,
// the buffer for LLVM's text of a node and the demangler's blocks.
struct ThreadState {
    Parsed parsed[kParsedKept];
    size_t nextParsed = 0;
    char *render = nullptr;
    size_t cbRender = 0;
    void *loose[kLooseKept] = {};
};

// The calling thread's state, made on its first call.
using ThreadStates = KeptPerThread<ThreadState>;

ThreadState &State() { return ThreadStates::Get(); }

// A node's text as LLVM's toString gives it, in a buffer that starts large
// enough for the text of any name of a real library. A text beyond it (back
// references can double the text at every level of a crafted name) grows
// through the demangler's realloc, which throws when it fails and leaves
// the buffer as it was.
std::string Render(const llvm::ms_demangle::Node &node, llvm::ms_demangle::OutputFlags flags) {
    constexpr size_t kStartSize = 64 * 1024;
    ThreadState &state = State();
    if (state.render == nullptr) {
        state.render = static_cast<char *>(std::malloc(kStartSize));
        if (state.render == nullptr)
            throw std::bad_alloc();
        state.cbRender = kStartSize;
    }
    llvm::itanium_demangle::OutputBuffer out(state.render, state.cbRender);
    try {
        node.output(out, flags);
    } catch (const std::bad_alloc &) {
        // The buffer may have grown into another block before; its size is
        // no longer known (the failed growth counted it already), so it goes.
        std::free(out.getBuffer());
        state.render = nullptr;
        state.cbRender = 0;
        throw;
    }
    // Grown, it is another block now. No terminator is appended: growing
    // for it here would take LLVM's own realloc, which ends the process when
    // it fails.
    state.render = out.getBuffer();
    state.cbRender = out.getBufferCapacity();
    return std::string(out.getBuffer(), out.getCurrentPosition());
}

// The symbol of the decorated name, or null when it does not parse.
llvm::ms_demangle::SymbolNode *Parse(const char *name, size_t length) {
    ThreadState &state = State();
    for (Parsed &parsed : state.parsed)
        if (parsed.demangler != nullptr && parsed.name.size() == length &&
            memcmp(parsed.name.data(), name, length) == 0)
            return parsed.symbol;
    Parsed &parsed = state.parsed[state.nextParsed];
    state.nextParsed = (state.nextParsed + 1) % kParsedKept;
    // Emptied first, so that a parse that runs out of memory leaves nothing
    // half made behind.
    parsed.demangler.reset();
    parsed.symbol = nullptr;
    parsed.name.assign(name, length);
    auto demangler = std::make_unique<llvm::ms_demangle::Demangler>();
    llvm::itanium_demangle::StringView mangled(parsed.name.data(), parsed.name.data() + length);
    llvm::ms_demangle::SymbolNode *symbol = demangler->parse(mangled);
    parsed.symbol = demangler->Error ? nullptr : symbol;
    parsed.demangler = std::move(demangler);
    return parsed.symbol;
}

// The symbol's text as dbghelp gives it: the qualified name alone, or the
// whole declaration. Empty when the name does not parse.
bool Undecorate(const char *name, size_t length, bool nameOnly, std::string &text) {
    llvm::ms_demangle::SymbolNode *symbol = Parse(name, length);
    if (symbol == nullptr)
        return false;
    if (nameOnly) {
        if (symbol->kind() == llvm::ms_demangle::NodeKind::EncodedStringLiteral) {
            // String literals have no name of their own; dbghelp calls them this.
            text = "`string'";
            return true;
        }
        if (symbol->Name == nullptr)
            return false;
        text = AsDbghelp(Render(*symbol->Name, llvm::ms_demangle::OF_NoTagSpecifier));
        // A type descriptor is named after its type ("Poly `RTTI Type Descriptor'").
        if (symbol->kind() == llvm::ms_demangle::NodeKind::VariableSymbol && text == "`RTTI Type Descriptor'") {
            auto *variable = static_cast<llvm::ms_demangle::VariableSymbolNode *>(symbol);
            if (variable->Type != nullptr)
                text = AsDbghelp(Render(*variable->Type, llvm::ms_demangle::OF_NoTagSpecifier)) + " " + text;
        }
    } else if (symbol->kind() == llvm::ms_demangle::NodeKind::EncodedStringLiteral) {
        // The literal's own characters are not respaced.
        text = Render(*symbol, llvm::ms_demangle::OF_Default);
    } else {
        text = AsDbghelp(Render(*symbol, llvm::ms_demangle::OF_Default));
    }
    return true;
}

std::atomic<int> g_failCountdown{-1};

// True when the test hook says this allocation of the demangler's is the one
// to fail.
bool FailureDue() {
    int n = g_failCountdown.load(std::memory_order_relaxed);
    while (n >= 0) {
        if (g_failCountdown.compare_exchange_weak(n, n == 0 ? -1 : n - 1))
            return n == 0;
    }
    return false;
}

void KeepLoose(ThreadState &state, void *block) {
    for (void *&slot : state.loose)
        if (slot == nullptr) {
            slot = block;
            return;
        }
}

void **FindLoose(ThreadState &state, void *block) {
    for (void *&slot : state.loose)
        if (slot == block)
            return &slot;
    return nullptr;
}

// After a bad_alloc from the demangler: the blocks its frames held. A thread
// without a state yet has none (and must not make one now).
void FreeLoose() {
    ThreadState *state = ThreadStates::Peek();
    if (state == nullptr)
        return;
    for (void *&slot : state->loose) {
        std::free(slot);
        slot = nullptr;
    }
}

}  // namespace

// LLVM's demangler calls std::terminate where its malloc or realloc fails
// (it is built without exceptions, and has no other way to say so). The
// build links a copy of it whose calls of malloc, realloc, free and
// std::terminate come here instead: an allocation that fails throws
// std::bad_alloc, which passes through the demangler's frames (they have
// unwind tables) to UnDecorateSymbolName, so that running out of memory
// while undecorating is the error it is everywhere else.
extern "C" void *SymbridgeDemanglerMalloc(size_t size) {
    ThreadState &state = State();
    void *block = FailureDue() ? nullptr : std::malloc(size);
    if (block == nullptr)
        throw std::bad_alloc();
    KeepLoose(state, block);
    return block;
}

extern "C" void *SymbridgeDemanglerRealloc(void *block, size_t size) {
    ThreadState &state = State();
    // Thrown before the demangler stores the result: its buffer keeps the
    // block, which is still valid.
    void *grown = FailureDue() ? nullptr : std::realloc(block, size);
    if (grown == nullptr)
        throw std::bad_alloc();
    if (block == nullptr)
        KeepLoose(state, grown);  // a malloc by another name
    else if (void **slot = FindLoose(state, block))
        *slot = grown;
    return grown;
}

extern "C" void SymbridgeDemanglerFree(void *block) {
    if (block == nullptr)
        return;
    // Never made here: a free must not fail.
    if (ThreadState *state = ThreadStates::Peek())
        if (void **slot = FindLoose(*state, block))
            *slot = nullptr;
    std::free(block);
}

// Every call of the demangler's is one whose allocation failed.
extern "C" [[noreturn]] void SymbridgeDemanglerTerminate() { throw std::bad_alloc(); }

extern "C" int PosixFailUndecoratorAllocationAfter(int n) { return g_failCountdown.exchange(n < 0 ? -1 : n); }

extern "C" DWORD WINAPI UnDecorateSymbolName(PCSTR name, PSTR outputString, DWORD maxStringLength, DWORD flags) {
    if (name == nullptr || outputString == nullptr || maxStringLength == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Only C++ names are decorated with a leading "?"; C names such as
    // "_f@4" or "@f@8" come back as they are.
    if (name[0] != '?')
        return CopyCut(name, strlen(name), outputString, maxStringLength);

    const size_t length = strnlen(name, kLongestDecoratedName + 1);
    if (length > kLongestDecoratedName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        outputString[0] = '\0';
        return 0;
    }
    std::string text;
    bool parsed = false;
    try {
        parsed = Undecorate(name, length, (flags & UNDNAME_NAME_ONLY) != 0, text);
    } catch (const std::bad_alloc &) {
        FreeLoose();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        outputString[0] = '\0';
        return 0;
    }
    if (!parsed || text.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        outputString[0] = '\0';
        return 0;
    }
    return CopyCut(text.data(), text.size(), outputString, maxStringLength);
}
