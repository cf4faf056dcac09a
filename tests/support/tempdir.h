// A fresh directory per test, made the current directory while the test runs
// and removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

// Moves each test into a directory of its own, so relative names in the tests land there. SetUp
// remembers the old current directory before entering the new one, and TearDown needs both paths
// to go back and delete the tree. The current directory belongs to the whole process, so two such
// tests cannot run in parallel threads.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / ("symbridge-test-" + std::to_string(rd()));
            if (std::filesystem::create_directory(candidate)) {
                dir_ = candidate;
                break;
            }
        }
        ASSERT_FALSE(dir_.empty());
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }

    void TearDown() override {
        std::error_code ec;
        // Leaving comes first, since Windows does not delete a directory that is in use as a
        // current directory; ec keeps both calls from throwing.
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(dir_, ec);
    }

    // Writes bytes exactly as given (binary, no line-end translation).
    static void WriteFileBytes(const std::filesystem::path &path, const std::string &bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    static std::string ReadFileBytes(const std::filesystem::path &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    const std::filesystem::path &Dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path previous_;
};
