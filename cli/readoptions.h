// How the command line reads its inputs, for the run to hand to its readers
// (cli/input.h) without the toolkit's headers.
#pragma once

#include <cstddef>

class ReadBufferTally;

// How the inputs are read; the program's own ways unless a test asks.
struct InputReadOptions {
    // The bytes a listing is read at a time, 0 for the program's own sizes:
    // the tests set a small one (at least 64, the most that deciding how a
    // listing is kept looks at) to put many chunk boundaries in a small
    // listing; it also reads a listing of any size on several threads.
    size_t cbListingRead = 0;
    // Called, when set, with an input's name once it has been read and
    // before the check that it is still as it was opened (regular files
    // only): the tests change the file there.
    void (*checkHook)(const char *pszName) = nullptr;
    // Counts the listing reader's buffers, when set.
    ReadBufferTally *pTally = nullptr;
    // The read buffers are left to the end of the process instead of being
    // freed (see RunHooks::leaveToProcessEnd).
    bool leaveToProcessEnd = false;
};
