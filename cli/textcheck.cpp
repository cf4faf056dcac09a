// The shapes of input that the conversion would silently mishandle. The
// checks run on the very bytes that are converted, each in one pass: a
// library listing is large.
#include "cli/run.h"

#include "protoconv/protoconv.h"

#include <cstring>

namespace {

const char kNeedsCrLf[] = "a Windows text file needs CR LF line ends";

}  // namespace

// The explanations are the toolkit's and the rewriter's, which the dialog
// gives for the same texts.
std::string IncludeTextProblem(std::string_view bytes) {
    if (StartsWithUtf16Mark(bytes.data(), static_cast<DWORD>(bytes.size())))
        return kUtf16IncludeText;
    char problem[kProblemTextSize];
    TextLinesProblem(bytes.data(), bytes.size(), problem, sizeof problem);
    return problem;
}

std::string ListingShapeProblem(unsigned long long cbTotal, const LineEnds &ends) {
    char problem[kProblemTextSize];
    ListingLinesProblem(static_cast<size_t>(cbTotal), ends, problem, sizeof problem);
    return problem;
}

std::string ListingTextProblem(std::string_view bytes) {
    return ListingShapeProblem(bytes.size(), LineEndsOf(bytes.data(), bytes.size()));
}

std::string ReplacedLineProblem(std::string_view line, unsigned long nLine) {
    // The replacement keeps the line only up to its first CR or zero byte.
    for (const char c : line) {
        if (c == '\r')
            return "line " + std::to_string(nLine) +
                   ": a CR without LF ends the prototype early, and the text behind it would be lost; " +
                   kNeedsCrLf;
        if (c == '\0')
            return "line " + std::to_string(nLine) +
                   ": a zero byte ends the prototype early, and the text behind it would be lost";
    }
    return std::string();
}
