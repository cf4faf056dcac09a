// For the tests of large reads in parts: bytes that tell their offset, and
// a file cut short from another thread while it is being read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

// No byte is zero, and a run read into the wrong place (by a page or more)
// differs from what should be there.
inline std::string BytesTellingTheirOffsets(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4096) | 1);
    return bytes;
}

// Cuts the file to size from another thread, delay after Start(); the
// thread is joined when the scope ends. The cut may be refused (a file held
// open without sharing), which the tests take as a cut that came too late.
class CutFileLater {
public:
    CutFileLater(std::filesystem::path path, std::uintmax_t size, std::chrono::microseconds delay)
        : thread_([this, path, size, delay] {
              while (!go_.load())
                  std::this_thread::yield();
              std::this_thread::sleep_for(delay);
              std::error_code ec;
              std::filesystem::resize_file(path, size, ec);
          }) {}
    ~CutFileLater() {
        go_.store(true);
        thread_.join();
    }
    CutFileLater(const CutFileLater &) = delete;
    CutFileLater &operator=(const CutFileLater &) = delete;

    void Start() { go_.store(true); }

private:
    std::atomic<bool> go_{false};
    std::thread thread_;
};
