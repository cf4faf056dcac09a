// The shapes of input that the conversion would silently mishandle.
#include "cli/run.h"

#include "protoconv/protoconv.h"

#include <vector>

namespace {

const char kNeedsCrLf[] = "a Windows text file needs CR LF line ends";

size_t CountCrLf(const std::string &bytes) {
    size_t count = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == '\r' && bytes[i + 1] == '\n')
            ++count;
    return count;
}

} // namespace

// The explanations are the toolkit's and the rewriter's, which the dialog
// gives for the same texts.
std::string IncludeTextProblem(const std::string &bytes) {
    if (StartsWithUtf16Mark(bytes.data(), static_cast<DWORD>(bytes.size())))
        return kUtf16IncludeText;
    char problem[kProblemTextSize];
    TextLinesProblem(bytes.data(), bytes.size(), problem, sizeof problem);
    return problem;
}

std::string ListingTextProblem(const std::string &bytes) {
    char problem[kProblemTextSize];
    ListingLinesProblem(bytes.size(), bytes.empty() ? 0 : CountCrLf(bytes), problem, sizeof problem);
    return problem;
}

std::string ConvertedLinesProblem(const std::string &bytes, const std::vector<unsigned long> &nLines) {
    // Lines as the line index cuts them: at CR LF, the last one up to the end.
    // The numbers ascend, so one walk over the text reaches them all; a walk
    // from the start for each would make a large include quadratic.
    size_t start = 0;
    unsigned long n = 1;
    for (const unsigned long nLine : nLines) {
        for (; n < nLine; ++n) {
            const size_t crlf = bytes.find("\r\n", start);
            if (crlf == std::string::npos)
                return std::string();
            start = crlf + 2;
        }
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos)
            end = bytes.size();
        // The replacement keeps the line only up to its first CR or zero byte.
        for (size_t i = start; i < end; ++i) {
            if (bytes[i] == '\r')
                return "line " + std::to_string(nLine) +
                       ": a CR without LF ends the prototype early, and the text behind it would be lost; " +
                       kNeedsCrLf;
            if (bytes[i] == '\0')
                return "line " + std::to_string(nLine) +
                       ": a zero byte ends the prototype early, and the text behind it would be lost";
        }
    }
    return std::string();
}

std::string ConvertedLineProblem(const std::string &bytes, unsigned long nLine) {
    return ConvertedLinesProblem(bytes, {nLine});
}
