// The command line's output, put in place without ever replacing what is
// not a regular file.
#pragma once

#include "platform/outputfile.h"

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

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

// Whether the regular file target replaces holds exactly these bytes
// already; it is then given this moment as its last write, as a
// replacement would have (a build that compares times sees it made), and
// left as it stands. Replacing a file that is there costs far more than
// the write: the rename frees the old file's blocks and makes the system
// start writing the new one out at once, several times the whole run on
// a small pair. False, having changed nothing, for anything else, and
// when the file cannot be read or its time set: it is then replaced.
bool OutputHoldsAlready(const OutputTarget &target, const char *pData, size_t cbData);

// Writes bytes to a device or FIFO in place.
bool WriteInPlace(const OutputTarget &target, const char *pData, size_t cbData, std::string *pProblem);

// Moments of a run at which a test may hold it (RunHooks), to look at the
// output's directory or to signal the process there: once the output has
// been checked and before the conversion, and once the temporary file is
// complete and before it is renamed. The hook runs on the converting thread.
enum class OutputMoment { BeforeConversion, BeforeRename };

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
    // Commit calls hook (when not null) once the file is complete, before
    // the rename.
    void HoldBeforeRename(void (*hook)(OutputMoment)) { holdBeforeRename_ = hook; }

private:
    void Discard();
    std::string Where() const;

    OutputTarget target_;
    std::string userName_;
    std::string name_;
    std::FILE *file_ = nullptr;
    bool guarded_ = false;
    void (*holdBeforeRename_)(OutputMoment) = nullptr;
};

// Puts a finished result where the run's output goes: standard output
// (out), a device or FIFO written in place, or a regular file replaced
// through temporary (prepared); with keepIdentical a file that already
// holds the bytes is left as OutputHoldsAlready leaves it. False on
// failure, with the reason in *pProblem, empty when standard output's
// reader closed it (the run then ends quietly), and *pUnchanged true when
// the named output was left as it was.
bool PutResult(bool toStdout, std::ostream &out, const OutputTarget &target, TemporaryOutput *pTemporary,
               const char *pData, size_t cbData, bool keepIdentical, std::string *pProblem, bool *pUnchanged);
