// Runs a program as a child process with its own current directory,
// environment additions and standard input, and collects what it printed and
// how it ended.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ChildResult {
    bool exited = false;  // ended by exit, not by a signal
    int exitCode = -1;    // when exited
    int signal = 0;       // when killed by a signal
    std::string out;      // standard output
    std::string err;      // standard error
};

ChildResult RunChild(const std::string &program, const std::vector<std::string> &args,
                     const std::string &directory, const std::string &input,
                     const std::vector<std::pair<std::string, std::string>> &environment = {});
