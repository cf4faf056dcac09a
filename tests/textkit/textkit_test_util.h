// Helpers of the toolkit suites: texts placed in memory the way the loader
// places them, and the system's own text for an error code.
#pragma once

#include "support/system_text.h"
#include "support/text_block.h"
#include "textkit/textkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// A record holding `bytes` in a movable zero-filled block, with the text
// starting at an address whose low four bits are `align`, followed by the zero
// bytes loaded texts are promised (and up to 15 more, where the text was
// placed less than 15 bytes into the block).
inline LineIndex RecordWithText(const std::string &bytes, unsigned align = 0) {
    LineIndex record;
    std::memset(&record, 0, sizeof record);
    const size_t cbBlock = 15 + bytes.size() + kZeroBytesBehindText;
    record.hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cbBlock);
    char *base = static_cast<char *>(GlobalLock(record.hMem));
    const size_t skip = (align - (reinterpret_cast<uintptr_t>(base) & 15)) & 15;
    record.pText = base + skip;
    if (!bytes.empty())
        std::memcpy(record.pText, bytes.data(), bytes.size());
    record.cbText = static_cast<DWORD>(bytes.size());
    return record;
}

// For records the release command refuses (texts of 2 bytes or less).
inline void FreeRecordText(LineIndex &record) { ReleaseLineRecord(&record); }

inline std::string CurrentDirectory() {
    char buffer[1024] = {};
    GetCurrentDirectoryA(sizeof buffer, buffer);
    return buffer;
}

// The path in the form users type on Windows: backslashes only.
inline std::string WithBackslashes(const std::filesystem::path &path) {
    std::string s = path.generic_string();
    for (char &c : s)
        if (c == '/')
            c = '\\';
    return s;
}

inline std::string WithSlashes(const std::filesystem::path &path) { return path.generic_string(); }

// True when nothing holds the file open any more: an exclusive open succeeds
// and the file can be deleted (which it then is).
inline bool ClosedAndRemovable(const std::string &name) {
    HANDLE h = OpenExistingForRead(name.c_str());
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    std::error_code ec;
    return std::filesystem::remove(name, ec) && !ec;
}
