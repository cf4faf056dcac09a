// Linked into the Windows console program only: its standard output carries
// converted files byte for byte, and its standard input may carry a listing
// (text or a binary object), so the runtime must neither turn each LF into
// CR LF nor stop reading at a Ctrl-Z. Runs before main().
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace {

struct BinaryStandardStreams {
    BinaryStandardStreams() {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stdin), _O_BINARY);
    }
};

const BinaryStandardStreams g_binaryStandardStreams;

}  // namespace
