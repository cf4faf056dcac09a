// The command line's own file handling: each input read once into the block
// the conversion takes over, and the output put in place without ever
// replacing what is not a regular file.
#pragma once

#include "platform/outputfile.h"
#include "textkit/textkit.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

// One input, read whole into a movable global block with the zero bytes
// behind it that the toolkit's routines rely on. Frees the block unless it was
// handed on (Release).
class InputText {
public:
    InputText() = default;
    InputText(const InputText &) = delete;
    InputText &operator=(const InputText &) = delete;
    ~InputText();

    // Reads name ("-": standard input) once. what names the input in
    // messages ("include file", "listing"); *pProblem tells why it failed.
    bool Read(const std::string &name, const char *what, std::string *pProblem);

    // What a listing held, besides the lines that were kept of it.
    struct ListingShape {
        bool whole = false;    // kept whole, for PrepareListing to turn into text
        uint64_t cbTotal = 0;  // bytes read
        // What its lines end in, every line looked at, not only those kept
        // (told only when not whole).
        LineEnds lineEnds = {LINE_ENDS_NONE, 0};
    };
    // Reads a listing once. A listing that is DUMPBIN text keeps only its
    // lines that hold "COMDAT;", each byte for byte with its CR LF and in
    // order (a last line without one as it stands): no other line can give
    // the lookup a symbol, and a library's listing is then never held
    // whole. Any other listing is kept whole.
    bool ReadListing(const std::string &name, const char *what, ListingShape *pShape, std::string *pProblem);

    TextBlock *Block() { return &block_; }
    std::string_view Bytes() const { return std::string_view(block_.pText, block_.cbText); }
    // Gives the block up, to the conversion that frees it.
    TextBlock Release();

private:
    // Reads the rest of an opened input (an OpenInput) behind the cbHead
    // bytes already read.
    bool ReadWhole(void *pOpened, const char *pHead, size_t cbHead, const std::string &label,
                   std::string *pProblem);

    TextBlock block_ = {nullptr, nullptr, 0};
};

// The bytes a listing is read at a time, 0 for the program's own sizes: the
// tests set a small one (at least 64, the most that deciding how a listing
// is kept looks at) to put many chunk boundaries in a small listing.
void SetListingReadSizeForTests(size_t cb);

// Called, when set, with an input's name once it has been read and before
// the check that it is still as it was opened (regular files only): the
// tests change the file there.
void SetInputCheckHookForTests(void (*hook)(const std::string &name));

// Where a named output goes. A link is followed to the file it names, which
// is then the one replaced (the link stays); a device or FIFO is written in
// place, since renaming a file over it would replace the node itself.
struct OutputTarget {
    enum Kind { Replace, InPlace } kind = Replace;
    std::string path;     // the file written or replaced
    bool exists = false;  // a regular file is there: its owner and permission bits stay
    std::filesystem::perms permissions = std::filesystem::perms::unknown;
    FileOwner owner;
};

// Works out the target of the output named name, refusing what it cannot
// write (a directory, a socket, a file the user may not write) with the
// system's reason in *pProblem.
bool ResolveOutput(const std::string &name, OutputTarget *pTarget, std::string *pProblem);

// Writes bytes to a device or FIFO in place.
bool WriteInPlace(const OutputTarget &target, const char *pData, size_t cbData, std::string *pProblem);

// The result goes to a temporary file beside the file it replaces, with a
// short name (".<8 random characters>.tmp") so that any output name the
// system accepts still leaves room for it. It is made only once the whole
// result is in memory and is renamed over the target right after it is
// written, so that it exists for moments only; it is removed when the run
// fails, and when a signal or std::terminate ends the process while it
// exists. Only one is guarded so at a time.
class TemporaryOutput {
public:
    TemporaryOutput() = default;
    TemporaryOutput(const TemporaryOutput &) = delete;
    TemporaryOutput &operator=(const TemporaryOutput &) = delete;
    ~TemporaryOutput();

    // Checks, before the work and without making a file, that one can be
    // made beside target.path; userName names the output in messages.
    bool Prepare(const OutputTarget &target, const std::string &userName, std::string *pProblem);
    // Makes the temporary file, exclusively.
    bool Create(std::string *pProblem);
    bool Write(const char *pData, size_t cbData, std::string *pProblem);
    // Puts the written file in place of the target, with the target's
    // owner, group and permission bits when it existed (the owner and group
    // as far as the process may give them).
    bool Commit(std::string *pProblem);
    const std::string &Name() const { return name_; }

private:
    void Discard();
    std::string Where() const;

    OutputTarget target_;
    std::string userName_;
    std::string name_;
    std::FILE *file_ = nullptr;
    bool guarded_ = false;
};

// Moments of a run at which a test may hold it, to look at the output's
// directory or to signal the process there: once the output has been checked
// and before the conversion, and once the temporary file is complete and
// before it is renamed. The hook runs on the converting thread.
enum class OutputMoment { BeforeConversion, BeforeRename };
void SetOutputMomentHookForTests(void (*hook)(OutputMoment));
void ReachOutputMoment(OutputMoment moment);

// The system's text for an errno value.
std::string ErrnoText(int error);
