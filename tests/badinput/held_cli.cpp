// symbridge-cli that stops at each moment a test looks at: it names the
// moment on standard output and waits for a command on standard input, so
// that a test can look at the output's directory, or signal the process,
// at a known point rather than at a guessed time. Commands: 'g' goes on
// (as does the end of the input), 't' calls std::terminate there.
#include "cli/output.h"
#include "cli/run.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

void Say(const char *text) {
    // Unchecked on purpose: a reader that left raises SIGPIPE here, as it
    // would at any write of the program.
    ssize_t unused = write(1, text, std::strlen(text));
    (void)unused;
}

void Hold(OutputMoment moment) {
    Say(moment == OutputMoment::BeforeConversion ? "before-conversion\n" : "before-rename\n");
    char command = 'g';
    while (read(0, &command, 1) < 0 && errno == EINTR) {
    }
    if (command == 't')
        std::terminate();
    Say("going on\n");
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    RunHooks hooks;
    hooks.outputMoment = &Hold;
    PrepareProcessForOneRun();
    return RunCli(args, std::cout, std::cerr, hooks);
}
