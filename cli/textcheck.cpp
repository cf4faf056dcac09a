// The shapes of input that the conversion would silently mishandle.
#include "cli/run.h"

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

std::string IncludeTextProblem(const std::string &bytes) {
    if (bytes.empty())
        return "it is empty";
    if (bytes.size() <= 2)
        return "it has no lines (" + std::to_string(bytes.size()) + " bytes); " + kNeedsCrLf;
    const size_t cCrLf = CountCrLf(bytes);
    // A text whose last byte is a LF keeps no line after its last CR LF.
    if (bytes.back() == '\n' && (bytes.size() < 2 || bytes[bytes.size() - 2] != '\r')) {
        if (cCrLf == 0)
            return std::string("it has no CR LF at all, so it has no lines; ") + kNeedsCrLf;
        return std::string("the text after its last CR LF ends in a lone LF and would be lost; ") + kNeedsCrLf;
    }
    return std::string();
}

std::string ListingTextProblem(const std::string &bytes) {
    if (bytes.empty())
        return "it is empty";
    if (CountCrLf(bytes) == 0)
        return std::string("it has no CR LF line, so no COMDAT line can be read from it; ") + kNeedsCrLf;
    return std::string();
}
