#include "platform/fileread.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

bool ReadAt(std::FILE *f, void *p, size_t cb, uint64_t offset, size_t *pcbRead, int *pErrno) {
    const int fd = fileno(f);
    size_t done = 0;
    // A regular file gives all that was asked in one call up to its end;
    // a signal may still cut a read short.
    while (done < cb) {
        const ssize_t n = pread(fd, static_cast<char *>(p) + done, cb - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *pcbRead = done;
            *pErrno = errno;
            return false;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    *pcbRead = done;
    return true;
}

bool StampOf(std::FILE *f, FileStamp *pStamp, int *pErrno) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        *pErrno = errno;
        return false;
    }
    pStamp->device = static_cast<uint64_t>(st.st_dev);
    pStamp->file = static_cast<uint64_t>(st.st_ino);
    pStamp->size = static_cast<uint64_t>(st.st_size);
    pStamp->writeSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    pStamp->writeNanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    pStamp->changeSeconds = static_cast<int64_t>(st.st_ctim.tv_sec);
    pStamp->changeNanoseconds = static_cast<uint32_t>(st.st_ctim.tv_nsec);
    return true;
}
