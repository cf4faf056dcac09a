// The system's own text for an error code, as the program under test
// should show it to the user.
#pragma once

#include "platform/winapi.h"

#include <string>

inline std::string SystemText(DWORD code) {
    char *text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0x0400,
                   reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result = text ? text : "";
    if (text)
        LocalFree(text);
    return result;
}
