// Linked into the Windows console program only: its standard output carries
// converted files byte for byte, so the runtime must not turn each LF into
// CR LF. Runs before main().
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace {

struct BinaryStandardOutput {
    BinaryStandardOutput() { _setmode(_fileno(stdout), _O_BINARY); }
};

const BinaryStandardOutput g_binaryStandardOutput;

} // namespace
