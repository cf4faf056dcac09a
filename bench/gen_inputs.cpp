// Writes a generated listing and include file, for runs of symbridge-cli
// outside the benchmark programs.
//
//   symbridge-gen-inputs [--sections N] [--min-mb M] [--prototypes P]
//                        [--found PERCENT] [--near-end PERCENT]
//                        [--other-lines L] [--seed S] LISTING INCLUDE
#include "bench/benchgen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Binary mode keeps the CR LF line ends of the listing as generated; text mode on Windows would
// expand each LF again.
bool WriteWhole(const char *path, const std::string &text) {
    FILE *f = fopen(path, "wb");
    if (f == nullptr) {
        fprintf(stderr, "symbridge-gen-inputs: cannot create %s\n", path);
        return false;
    }
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first in the condition so that the file is closed even after a short write.
    // Its result counts because buffered bytes may reach the disk only at this point.
    ok = fclose(f) == 0 && ok;
    if (!ok)
        fprintf(stderr, "symbridge-gen-inputs: writing %s failed\n", path);
    return ok;
}

// Returns the exit code 2 for main to pass on, distinct from the 1 of a failed write.
int Usage() {
    fprintf(stderr,
            "usage: symbridge-gen-inputs [--sections N] [--min-mb M] [--prototypes P] [--found PERCENT]\n"
            "                            [--near-end PERCENT] [--other-lines L] [--seed S] LISTING INCLUDE\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    benchgen::ListingShape listingShape;
    benchgen::IncludeShape includeShape;
    const char *paths[2] = {nullptr, nullptr};
    int nPaths = 0;
    for (int i = 1; i < argc; ++i) {
        // Reads the option's value and moves i, captured by reference, onto it: for "--sections
        // 500" at i = 1 it parses argv[2], and the loop goes on at 3.
        auto number = [&](unsigned long long &out) {
            if (i + 1 >= argc)
                return false;
            char *end = nullptr;
            out = strtoull(argv[++i], &end, 10);
            return end != nullptr && *end == '\0';
        };
        unsigned long long v = 0;
        // number() has a side effect on i, so it must stay to the right of strcmp, where && runs
        // it only for the matching option. The shift for --min-mb turns mebibytes into bytes: 3
        // becomes 3145728.
        if (strcmp(argv[i], "--sections") == 0 && number(v))
            listingShape.sections = static_cast<uint32_t>(v);
        else if (strcmp(argv[i], "--min-mb") == 0 && number(v))
            listingShape.minBytes = v << 20;
        else if (strcmp(argv[i], "--prototypes") == 0 && number(v))
            includeShape.prototypes = static_cast<uint32_t>(v);
        else if (strcmp(argv[i], "--found") == 0 && number(v) && v <= 100)
            includeShape.foundPercent = static_cast<uint32_t>(v);
        else if (strcmp(argv[i], "--near-end") == 0 && number(v) && v <= 100)
            includeShape.nearEndPercent = static_cast<uint32_t>(v);
        else if (strcmp(argv[i], "--other-lines") == 0 && number(v))
            includeShape.otherLines = static_cast<uint32_t>(v);
        else if (strcmp(argv[i], "--seed") == 0 && number(v)) {
            // Distinct seeds start the two generators from different states; --seed 1 gives the
            // default pair, 1 and 2.
            listingShape.seed = v;
            includeShape.seed = v + 1;
        } else if (argv[i][0] != '-' && nPaths < 2)
            paths[nPaths++] = argv[i];
        else
            return Usage();
    }
    if (nPaths != 2)
        return Usage();

    // The listing comes first because the include file draws names from it.
    benchgen::Listing listing = benchgen::GenerateListing(listingShape);
    std::string include = benchgen::GenerateInclude(listing, includeShape);
    if (!WriteWhole(paths[0], listing.text) || !WriteWhole(paths[1], include))
        return 1;
    // Takes the count from the result, since minBytes can raise it above the requested sections.
    fprintf(stderr, "%s: %u sections, %u lines, %u COMDAT lines, %zu bytes\n", paths[0], listing.sections,
            listing.lines, listing.comdatLines, listing.text.size());
    fprintf(stderr, "%s: %u prototypes, %u lines, %zu bytes\n", paths[1], includeShape.prototypes,
            benchgen::CountLines(include), include.size());
    return 0;
}
