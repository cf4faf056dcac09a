// The dialog program's command line. The dialog itself reads none; asked for
// help or the version, the program answers instead of opening the dialog, so
// that a user can find out what it is and which one is installed.
#include "shell/shell.h"

#include <cstring>

#ifndef SYMBRIDGE_VERSION
#define SYMBRIDGE_VERSION "unknown"
#endif

ShellRequest ReadShellCommandLine(int argc, char **argv, std::string *pText) {
    const std::string program = "symbridge";
    if (argc <= 1) {
        pText->clear();
        return ShellRequest::RunDialog;
    }
    const char *arg = argv[1];
    if (argc == 2 &&
        (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "/?") == 0)) {
        *pText = "Usage: " + program +
                 " [--help | --version]\n"
                 "\n"
                 "Opens the Symbridge dialog. Name a MASM include file of PROTO lines and the\n"
                 "COFF object or library (a static or a DLL's import library) that defines the\n"
                 "C++ functions, or the DUMPBIN /HEADERS listing of one, and choose OK: the\n"
                 "include is converted into Tool_<that file's name up to its first dot>.txt\n"
                 "in the current directory, which is then opened in Notepad (on Linux: the\n"
                 "editor that VISUAL or EDITOR names, waited for, else xdg-open, else its\n"
                 "name is printed).\n"
                 "\n"
                 "On Linux the dialog runs in the terminal: it asks for each name in turn, then\n"
                 "'OK / Quitter [OK] ?', where Enter alone means OK. The exit status is 0 after\n"
                 "a conversion that succeeded and after Quitter, 1 when the conversion failed.\n"
                 "\n"
                 "  --help      show this help and exit\n"
                 "  --version   show the version and exit\n"
                 "\n"
                 "For build scripts and makefiles, symbridge-cli does the same conversion from\n"
                 "the command line.\n";
        return ShellRequest::ShowText;
    }
    if (argc == 2 && std::strcmp(arg, "--version") == 0) {
        *pText = program + " " SYMBRIDGE_VERSION "\n";
        return ShellRequest::ShowText;
    }
    // Anything else would be silently dropped by the dialog; say so instead.
    *pText = program +
             ": error: " + (argc == 2 ? "unknown argument '" + std::string(arg) + "'" : "too many arguments") +
             "\nUsage: " + program + " [--help | --version]\n";
    return ShellRequest::UsageError;
}
