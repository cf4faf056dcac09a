// The POSIX program's entry: --help and --version are answered here; the
// dialog itself reads no arguments, as on Windows. Started from a shell, it
// ends with the exit code of a shell tool.
#include "shell/shell.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    std::string text;
    switch (ReadShellCommandLine(argc, argv, &text)) {
    case ShellRequest::ShowText:
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case ShellRequest::UsageError:
        std::fputs(text.c_str(), stderr);
        return 2;
    case ShellRequest::RunDialog:
        break;
    }
    TerminalAppEntry();
}
