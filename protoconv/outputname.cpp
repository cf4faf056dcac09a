// The output name the dialog and the command line form from the listing's
// name: "Tool_" + its file-name part up to the first "." + ".txt".
#include "protoconv/protoconv.h"

#include <cstring>
#include <string>

DWORD FormOutputName(const char *pszListing, char *pszOut, DWORD cchOut) {
    if (pszOut != nullptr && cchOut != 0)
        pszOut[0] = '\0';
    if (pszListing == nullptr || pszOut == nullptr)
        return 0;

    // The path is formed only for its file-name part, so any length will do:
    // ask again with the size the system says it needs.
    std::string full(MAX_PATH, '\0');
    char *pFilePart = nullptr;
    DWORD cch = GetFullPathNameA(pszListing, static_cast<DWORD>(full.size()), &full[0], &pFilePart);
    if (cch >= full.size()) {
        full.assign(cch + 1, '\0');
        pFilePart = nullptr;
        cch = GetFullPathNameA(pszListing, static_cast<DWORD>(full.size()), &full[0], &pFilePart);
    }
    if (cch == 0 || cch >= full.size())
        return 0;

    std::string part = pFilePart != nullptr ? std::string(pFilePart) : std::string();
    const size_t dot = part.find('.');
    if (dot != std::string::npos)
        part.resize(dot);

    const std::string name = "Tool_" + part + ".txt";
    if (name.size() + 1 > cchOut)
        return 0;
    std::memcpy(pszOut, name.c_str(), name.size() + 1);
    return static_cast<DWORD>(name.size());
}
