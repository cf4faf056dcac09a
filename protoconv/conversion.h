// The conversion as a function of its inputs: the include's bytes, the
// symbol source the lookup reads and the options go in; the
// outcome, the output bytes, what the listing said and what happened to
// each prototype line come back as one value. Nothing is kept between calls.
// Both front ends convert through it: the command line directly, the dialog
// through ConvertPrototypes, its thin layer over the same core.
#pragma once

#include "protoconv/comdat_index.h"
#include "protoconv/protoconv.h"
#include "protoconv/symbolsource.h"

#include <cstddef>
#include <string>
#include <vector>

// One prototype line as the conversion told it, kept as values.
struct ProtoLine {
    DWORD nLine = 0;
    std::string name;
    std::string symbol;  // empty: none chosen
    DWORD cMatches = 0;  // distinct functions with that name
    ProtoForm form = FORM_COPIED;
    std::string convention;
    std::string undecorated;
    std::string language;  // the language type the prototype declares
    DWORD fPassed = 0;
    DWORD cbStdcallArgs = 0;
    DWORD overloadChoice = 0;    // OverloadChoice
    std::string generatedNames;  // the generated names to use instead, ", " between them
};
ProtoLine ProtoLineOf(const ProtoLineEvent &event);

struct ConversionOptions {
    // Every prototype line is described (its rivals, what was passed over,
    // the chosen symbol's complete undecoration) and counted; without it
    // only the output is made.
    bool describeLines = false;
    // Which described lines are kept in the result: every one, or those
    // keepLine picks (it is called on the thread that converts the line,
    // so it must keep no state); a library's include has tens of thousands.
    bool keepAllLines = false;
    bool (*keepLine)(const ProtoLineEvent &event) = nullptr;
    // What the conversion builds for the listing is left to the end of the
    // process instead of being freed: for a process that converts once and
    // ends, which then returns it at once (freeing a large library's piece
    // by piece takes several milliseconds). The tests, which convert again
    // and again, leave it off.
    bool leaveListingToProcessEnd = false;
    // How the symbols are looked up: the linear scan is the reference the
    // index is measured and tested against.
    ComdatLookupMode lookupMode = COMDAT_LOOKUP_INDEXED;
    // The smallest part of the listing one thread indexes (0: the program's
    // own); the tests make it small to put the parts' ends everywhere.
    size_t indexPartSize = 0;
};

// The converted text, owned: freed with the result unless moved out.
class ConvertedText {
public:
    ConvertedText() = default;
    ConvertedText(ConvertedText &&other) noexcept : block_(other.block_) { other.block_ = MemHeapBlock{}; }
    ConvertedText &operator=(ConvertedText &&other) noexcept;
    ConvertedText(const ConvertedText &) = delete;
    ConvertedText &operator=(const ConvertedText &) = delete;
    ~ConvertedText() { Free(); }

    const char *Data() const { return block_.pData; }
    size_t Size() const { return block_.cbData; }
    // The writer's block, to append to or to take over (then zeroed here).
    MemHeapBlock *Block() { return &block_; }
    MemHeapBlock Release();
    void Free();

private:
    MemHeapBlock block_ = {nullptr, nullptr, 0, 0};
};

struct ConversionResult {
    ConversionOutcome outcome = CONVERSION_NOT_RUN;
    // For CONVERSION_OUT_OF_MEMORY: which file, and the step that failed.
    ConversionError error;
    // The whole converted text, for CONVERSION_WRITTEN.
    ConvertedText output;
    ListingFacts facts = {MACHINE_X86, 0, 0, 0, 0, false};
    // With describeLines: the prototype lines, and how many found a symbol;
    // the lines kept, as runs one after the other in include order (the
    // parts converted on several threads at once, in part order), never
    // copied into one.
    size_t cPrototypes = 0;
    size_t cConverted = 0;
    std::vector<std::vector<ProtoLine>> lines;
    // The first replaced line whose text holds a CR or a zero byte (behind
    // which the replacement loses it), without its CR LF; nCutLine 0: none.
    DWORD nCutLine = 0;
    std::string cutLine;
};

// Converts the include's text, an indexed record that the call selects
// lines of but leaves to its caller to release, with the symbols of the
// source (ReadSymbolSourceOfBlock or SymbolSourceOfListingText), which the
// call takes over and frees or leaves to the end of the process.
ConversionResult ConvertInclude(LineIndex *pInclude, SymbolSource source, const ConversionOptions &options);
// The same for an include read whole into a block as LoadFileToMemory
// leaves it (at least 18 zero bytes behind the text), which the call takes
// over too: it is indexed here (running out of memory for its table is an
// error about the include).
ConversionResult ConvertIncludeText(TextBlock include, SymbolSource source, const ConversionOptions &options);
