/*
 * Decides where a finished result may be written and puts it there, so that a failed replacement
 * leaves the old file standing. ResolveOutput turns a name into an OutputTarget, whose kind
 * chooses the path: devices and FIFOs are written directly, while anything else goes through a
 * temporary file. For a replacement the calls run Prepare, Create, Write, Commit, and PutResult
 * makes the last three. TemporaryOutput carries the open stream, the temporary name and the guard
 * between them. Whatever Commit has not finished, the destructor undoes through Discard.
 */
#include "cli/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>

#include "cli/errnotext.h"
#include "platform/outputfile.h"

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string &name) { return "'" + name + "'"; }

// The bytes of an existing output compared at a time.
constexpr size_t kComparePiece = size_t(64) << 10;

}  // namespace

// Each pass of the loop looks at one path without following it, and either settles the target or
// steps to what the link names. The kind, path and exists flag it fills in steer the later calls:
// exists is what makes Commit carry over owner and permissions, and what lets OutputHoldsAlready
// compare at all.
bool ResolveOutput(const std::string &name, OutputTarget *pTarget, std::string *pProblem) {
    fs::path path = name;
    // As the system would resolve it on open, a link at a time, so that a
    // link to a link still leads to the file that is finally replaced.
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        // Tested before ec, because a missing file may set ec too and yet is a normal output still
        // to be created. A link whose target is missing ends here as well, with path naming that
        // target, so the file is made there and the link stays.
        if (status.type() == fs::file_type::not_found) {
            pTarget->kind = OutputTarget::Replace;
            pTarget->path = path.string();
            pTarget->exists = false;
            return true;
        }
        if (ec) {
            *pProblem = "cannot write " + Quoted(name) + ": " + ec.message();
            return false;
        }
        if (!fs::is_symlink(status)) {
            pTarget->path = path.string();
            if (fs::is_directory(status)) {
                *pProblem = "the output " + Quoted(name) + " is a directory";
                return false;
            }
            if (fs::is_character_file(status) || fs::is_block_file(status) || fs::is_fifo(status)) {
                pTarget->kind = OutputTarget::InPlace;
                pTarget->exists = true;
                return true;
            }
            if (!fs::is_regular_file(status)) {
                *pProblem = "the output " + Quoted(name) + " is not a regular file, device or FIFO";
                return false;
            }
            // Replacing a file goes through its directory; whether the user
            // may write the file itself only an open for writing tells (it
            // appends nothing and changes nothing).
            errno = 0;
            std::FILE *probe = std::fopen(pTarget->path.c_str(), "ab");
            if (probe == nullptr) {
                *pProblem = "cannot write " + Quoted(name) + ": " + ErrnoText(errno);
                return false;
            }
            std::fclose(probe);
            pTarget->kind = OutputTarget::Replace;
            pTarget->exists = true;
            pTarget->permissions = status.permissions();
            pTarget->owner = OwnerOf(pTarget->path.c_str());
            return true;
        }
        // Bounds the walk, so that links in a circle end with an error. Hops 0 to 39 each follow a
        // link; a path that is still a link after 40 of them is refused.
        if (hops >= 40) {
            *pProblem = "cannot write " + Quoted(name) + ": " + ErrnoText(ELOOP);
            return false;
        }
        const fs::path link = fs::read_symlink(path, ec);
        if (ec) {
            *pProblem = "cannot write " + Quoted(name) + ": " + ec.message();
            return false;
        }
        // A relative link counts from the directory that holds it, not from the current one:
        // "out/a" linking to "../b" becomes "out/../b".
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
}

namespace {

// Flushes as well as writes, so that an error held back by buffering shows here with its reason.
// errno is zeroed before each call so that an older code is not reported; *pError is set only on
// failure.
bool WriteAll(std::FILE *f, const char *pData, size_t cbData, int *pError) {
    errno = 0;
    if (cbData != 0 && std::fwrite(pData, 1, cbData, f) != cbData) {
        *pError = errno;
        return false;
    }
    errno = 0;
    if (std::fflush(f) != 0) {
        *pError = errno;
        return false;
    }
    return true;
}

}  // namespace

bool OutputHoldsAlready(const OutputTarget &target, const char *pData, size_t cbData) {
    if (target.kind != OutputTarget::Replace || !target.exists)
        return false;
    std::error_code ec;
    // The size rules out most changed results without reading the file. A failed query sets ec and
    // counts as different, which leads to a normal replacement.
    if (fs::file_size(target.path, ec) != cbData || ec)
        return false;
    std::FILE *f = std::fopen(target.path.c_str(), "rb");
    if (f == nullptr)
        return false;
    // In pieces, so that a large output costs no second copy of itself.
    std::setvbuf(f, nullptr, _IONBF, 0);
    // When memory for the piece is short the answer is just "not the same", so the comparison can
    // fail without failing the run.
    const std::unique_ptr<char[]> piece(new (std::nothrow) char[kComparePiece]);
    bool same = piece != nullptr;
    size_t done = 0;
    // For 100,000 equal bytes the reads give 65,536, then 34,464, then 0, and done equals cbData
    // at the end.
    while (same) {
        const size_t n = std::fread(piece.get(), 1, kComparePiece, f);
        if (n == 0) {
            // A file that grew since its size was asked holds more.
            same = done == cbData && !std::ferror(f);
            break;
        }
        // The length test comes first, so that memcmp stays inside pData when the file has grown.
        // done cannot pass cbData while same holds, so the subtraction does not wrap.
        same = n <= cbData - done && std::memcmp(piece.get(), pData + done, n) == 0;
        done += n;
    }
    std::fclose(f);
    if (!same)
        return false;
    int error = 0;
    return MarkWrittenNow(target.path.c_str(), &error);
}

bool WriteInPlace(const OutputTarget &target, const char *pData, size_t cbData, std::string *pProblem) {
    errno = 0;
    std::FILE *f = std::fopen(target.path.c_str(), "wb");
    if (f == nullptr) {
        *pProblem = "cannot write " + Quoted(target.path) + ": " + ErrnoText(errno);
        return false;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    int error = 0;
    bool ok = WriteAll(f, pData, cbData, &error);
    errno = 0;
    // The stream is closed whether or not the write worked, but a close error is taken only when
    // nothing failed before, so the first reason is the one told.
    if (std::fclose(f) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (!ok)
        *pProblem = "cannot write " + Quoted(target.path) + ": " + ErrnoText(error);
    return ok;
}

// The temporary file ----------------------------------------------------------

namespace {

// The name has 13 characters: a dot, eight drawn from 36, and ".tmp". The size of kChars less one
// leaves its terminating zero out of the draw.
std::string RandomTemporaryName() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::random_device rd;
    std::string name = ".";
    for (int i = 0; i < 8; ++i)
        name += kChars[rd() % (sizeof kChars - 1)];
    return name + ".tmp";
}

}  // namespace


TemporaryOutput::~TemporaryOutput() { Discard(); }

// A bare file name has no parent path, which would otherwise show in a message as empty quotes.
std::string TemporaryOutput::Where() const {
    const fs::path directory = fs::path(target_.path).parent_path();
    return directory.empty() ? std::string("the current directory") : Quoted(directory.string());
}

// Must come before Create and Commit, which work from the target and user name stored here.
bool TemporaryOutput::Prepare(const OutputTarget &target, const std::string &userName, std::string *pProblem) {
    target_ = target;
    userName_ = userName;
    int error = 0;
    if (!MayCreateFileIn(fs::path(target.path).parent_path().string().c_str(), &error)) {
        *pProblem =
            "cannot create a temporary file in " + Where() + " for " + Quoted(userName) + ": " + ErrnoText(error);
        return false;
    }
    return true;
}

// Tries up to 100 random names. The members are set only once a file has really been made, so that
// Discard does not remove a file belonging to someone else.
bool TemporaryOutput::Create(std::string *pProblem) {
    const fs::path directory = fs::path(target_.path).parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = (directory / RandomTemporaryName()).string();
        // The create itself is exclusive; a name seen taken is passed over
        // before it is guarded, since the guard removes whatever file has
        // that name until the create has told whether it was free.
        std::error_code ec;
        if (fs::exists(fs::symlink_status(name, ec)))
            continue;
        // Guarded before the create, so that no moment exists in which the file is there and a
        // signal would leave it behind.
        const bool guarded = GuardTemporaryFile(name.c_str());
        int error = 0;
        std::FILE *f = CreateNewFile(name.c_str(), &error);
        if (f != nullptr) {
            name_ = name;
            file_ = f;
            guarded_ = guarded;
            return true;
        }
        // The create failed, so a file of this name is not ours and must not stay under the guard.
        // Only a taken name is worth another try; other errors would meet the next name too.
        if (guarded)
            ReleaseTemporaryFile();
        if (error != EEXIST) {
            *pProblem = "cannot create a temporary file in " + Where() + " for " + Quoted(userName_) + ": " +
                        ErrnoText(error);
            return false;
        }
    }
    *pProblem = "cannot find a free temporary name in " + Where() + " for " + Quoted(userName_);
    return false;
}

bool TemporaryOutput::Write(const char *pData, size_t cbData, std::string *pProblem) {
    int error = 0;
    if (!WriteAll(file_, pData, cbData, &error)) {
        *pProblem =
            "cannot write " + Quoted(userName_) + " (temporary file " + Quoted(name_) + "): " + ErrnoText(error);
        return false;
    }
    return true;
}

// The order matters: owner through the open stream, close, permissions by name, then rename, so
// the target's name leads to the new file only when that is complete. A failure at any step leaves
// the target alone and the temporary file to Discard.
bool TemporaryOutput::Commit(std::string *pProblem) {
    int error = 0;
    // The owner first: a change of owner clears the set-user-ID and
    // set-group-ID bits that the permissions then give back.
    if (target_.exists && !GiveOwner(file_, target_.owner, &error)) {
        *pProblem =
            "cannot give the owner and group of " + Quoted(userName_) + " to its replacement: " + ErrnoText(error);
        return false;
    }
    errno = 0;
    const int closed = std::fclose(file_);
    const int closeError = errno;
    // Cleared before the result is looked at: fclose ends the stream even when it fails, and
    // Discard would otherwise close it twice.
    file_ = nullptr;
    if (closed != 0) {
        *pProblem = "cannot write " + Quoted(userName_) + " (temporary file " + Quoted(name_) +
                    "): " + ErrnoText(closeError);
        return false;
    }
    std::error_code ec;
    if (target_.exists) {
        fs::permissions(name_, target_.permissions, ec);
        if (ec) {
            *pProblem =
                "cannot give the permissions of " + Quoted(userName_) + " to its replacement: " + ec.message();
            return false;
        }
    }
    if (holdBeforeRename_ != nullptr)
        holdBeforeRename_(OutputMoment::BeforeRename);
    fs::rename(name_, target_.path, ec);
    if (ec) {
        // The reason is taken before the clean-up, which may set its own.
        *pProblem = "cannot replace " + Quoted(userName_) + ": " + ec.message();
        return false;
    }
    // After the rename the temporary name is free for others, so both Discard and the guard must
    // let go of it.
    name_.clear();
    if (guarded_)
        ReleaseTemporaryFile();
    guarded_ = false;
    return true;
}

// Does nothing after a successful Commit or when Create made no file. The stream is closed before
// the removal, since Windows may refuse to remove an open file, and the guard is released last, so
// that it covers the file until it is gone.
void TemporaryOutput::Discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!name_.empty()) {
        std::error_code ec;
        fs::remove(name_, ec);
        name_.clear();
    }
    if (guarded_)
        ReleaseTemporaryFile();
    guarded_ = false;
}

namespace {

// A closed pipe ends the run quietly: the reader wanted no more.
bool StandardOutputClosed(int error) {
#ifdef EPIPE
    return error == EPIPE;
#else
    (void)error;
    return false;
#endif
}

}  // namespace

// Tries the destinations in turn: standard output, in place, left as it stands, replaced. The
// temporary file is used only by the last, so only then must pTemporary have been prepared.
bool PutResult(bool toStdout, std::ostream &out, const OutputTarget &target, TemporaryOutput *pTemporary,
               const char *pData, size_t cbData, bool keepIdentical, std::string *pProblem, bool *pUnchanged) {
    *pUnchanged = false;
    if (toStdout) {
        errno = 0;
        out.write(pData, static_cast<std::streamsize>(cbData));
        out.flush();
        // The stream keeps no reason; the system's is in errno (the stream
        // writes through the C library's standard output).
        const int error = errno;
        if (out)
            return true;
        *pProblem = StandardOutputClosed(error) ? "" : "cannot write to standard output: " + ErrnoText(error);
        return false;
    }
    // A failure here leaves *pUnchanged false, since part of the bytes may already have reached
    // the device or reader.
    if (target.kind == OutputTarget::InPlace)
        return WriteInPlace(target, pData, cbData, pProblem);
    if (keepIdentical && OutputHoldsAlready(target, pData, cbData))
        return true;
    // The chain stops at the first failure, whose reason is in *pProblem. Each of these failures
    // comes before the target is replaced, which is why it can be reported as unchanged.
    if (pTemporary->Create(pProblem) && pTemporary->Write(pData, cbData, pProblem) && pTemporary->Commit(pProblem))
        return true;
    *pUnchanged = true;
    return false;
}
