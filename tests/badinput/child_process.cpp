/*
 * Feeds a child its standard input from a scratch file, catches its standard output and error in
 * two more, then waits for it and turns the wait status into a ChildResult. With plain files
 * instead of pipes, neither side has to wait for the other to read or write. The directory and
 * environment changes happen after the fork, so the calling process keeps its own. As the
 * directory changes before execv, a relative program path is looked up from there.
 */
#include "child_process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A scratch file outside the test's directory, so that the programs never
// see it among the files they are given.
class ScratchFile {
public:
    ScratchFile() {
        std::string pattern = std::string(P_tmpdir) + "/symbridge-child-XXXXXX";
        // mkstemp overwrites the six X characters in place, so the name must sit in a writable
        // buffer that ends in a zero byte.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0)
            throw std::runtime_error("mkstemp: " + std::string(strerror(errno)));
        close(fd);
        path_ = name.data();
    }
    ~ScratchFile() { unlink(path_.c_str()); }
    const std::string &path() const { return path_; }
    std::string Read() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

}  // namespace

ChildResult RunChild(const std::string &program, const std::vector<std::string> &args,
                     const std::string &directory, const std::string &input,
                     const std::vector<std::pair<std::string, std::string>> &environment) {
    ScratchFile in, out, err;
    {
        // The inner block closes the stream, and so flushes the input, before the child opens the
        // file.
        std::ofstream f(in.path(), std::ios::binary | std::ios::trunc);
        f.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers refer into argv's strings, so argv must stay unchanged until execv.
    std::vector<char *> cargv;
    for (std::string &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork: " + std::string(strerror(errno)));
    if (pid == 0) {
        // Only async-signal-safe calls until exec, apart from setenv, which
        // is safe here as the test runner has no other threads.
        int fin = open(in.path().c_str(), O_RDONLY);
        int fout = open(out.path().c_str(), O_WRONLY | O_TRUNC);
        int ferr = open(err.path().c_str(), O_WRONLY | O_TRUNC);
        // Failures before the program starts come back as ordinary exits: 125 for the
        // redirections, 126 for the directory, 127 for execv.
        if (fin < 0 || fout < 0 || ferr < 0 || dup2(fin, 0) < 0 || dup2(fout, 1) < 0 || dup2(ferr, 2) < 0)
            _exit(125);
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        for (const auto &[name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        execv(program.c_str(), cargv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("waitpid: " + std::string(strerror(errno)));
    }
    ChildResult result;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.out = out.Read();
    result.err = err.Read();
    return result;
}
