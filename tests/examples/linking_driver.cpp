// What the assembler programs of examples/linking do, made on this machine:
// the same calls of geom.cpp in the same order, each result formatted by its
// FormatLine into the same kind of buffer, the lines written to the file
// named on the command line as the programs write them to standard output.
#include <cstdio>

int InCircle(int x, int y, int radius);
int Gcd(int a, int b);
int FormatLine(char *line, const char *text, int value);

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: linking_driver OUTPUT\n");
        return 2;
    }
    struct Call {
        const char *text;
        int value;
    };
    const Call calls[] = {
        {"InCircle(3, 4, 5) = ", InCircle(3, 4, 5)},
        {"InCircle(4, 4, 5) = ", InCircle(4, 4, 5)},
        {"Gcd(12, 18) = ", Gcd(12, 18)},
    };
    std::FILE *out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    for (const Call &call : calls) {
        char buffer[64];
        int length = FormatLine(buffer, call.text, call.value);
        std::fwrite(buffer, 1, static_cast<std::size_t>(length), out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
