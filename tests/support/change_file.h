// For the tests of a file written while it is read: the ways a test changes
// a file between the read and the check that it is still as it was opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

enum class FileChange {
    None,
    // A byte in the middle written over in place, the size kept, and the
    // time of the last write moved back an hour: whether or not the clock
    // the system stamps files with has moved on since the read began, the
    // write shows.
    RewrittenInPlace,
    TimesMoved,  // the bytes as they were, the time of the last write moved
    GrownByOne,
    CutByOne,
};

inline const char *FileChangeName(FileChange change) {
    switch (change) {
    case FileChange::None:
        return "untouched";
    case FileChange::RewrittenInPlace:
        return "rewritten in place, same size";
    case FileChange::TimesMoved:
        return "times moved";
    case FileChange::GrownByOne:
        return "grown by a byte";
    case FileChange::CutByOne:
        return "cut by a byte";
    }
    return "?";
}

// Changes the file at path; false where the system refused (a file held
// open without sharing for writes).
inline bool ApplyFileChange(const std::filesystem::path &path, FileChange change) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec)
        return false;
    auto moveTimeBack = [&] {
        const fs::file_time_type written = fs::last_write_time(path, ec);
        if (!ec)
            fs::last_write_time(path, written - std::chrono::hours(1), ec);
#ifdef _WIN32
        // The runtime opens the file for writing to set its times, which a
        // handle that shares nothing refuses; a handle for its attributes
        // alone is not subject to sharing.
        if (ec) {
            HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   0, nullptr);
            if (h == INVALID_HANDLE_VALUE)
                return false;
            FILETIME time;
            bool moved = GetFileTime(h, nullptr, nullptr, &time) != 0;
            if (moved) {
                ULARGE_INTEGER ticks;
                ticks.LowPart = time.dwLowDateTime;
                ticks.HighPart = time.dwHighDateTime;
                ticks.QuadPart -= 36000000000ull;  // an hour
                time.dwLowDateTime = ticks.LowPart;
                time.dwHighDateTime = ticks.HighPart;
                moved = SetFileTime(h, nullptr, nullptr, &time) != 0;
            }
            CloseHandle(h);
            return moved;
        }
#endif
        return !ec;
    };
    switch (change) {
    case FileChange::None:
        return true;
    case FileChange::RewrittenInPlace: {
        if (size == 0)
            return false;
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        char byte = 0;
        file.seekg(static_cast<std::streamoff>(size / 2));
        if (!file.get(byte))
            return false;
        file.seekp(static_cast<std::streamoff>(size / 2));
        file.put(static_cast<char>(byte ^ 1));
        file.close();
        return !file.fail() && moveTimeBack();
    }
    case FileChange::TimesMoved:
        return moveTimeBack();
    case FileChange::GrownByOne: {
        std::ofstream file(path, std::ios::binary | std::ios::app);
        file.put('x');
        file.close();
        return !file.fail();
    }
    case FileChange::CutByOne:
        if (size == 0)
            return false;
        fs::resize_file(path, size - 1, ec);
        return !ec;
    }
    return false;
}
