// The Windows program's entry: the C runtime starts here and hands over to the
// shell, which ends the process itself. --help and --version are answered
// first, on the console the program was started from.
#include "platform/winapi.h"
#include "shell/shell.h"

#include <stdlib.h>

#include <string>

namespace {

bool WriteAll(HANDLE hOut, const std::string &text) {
    DWORD cbWritten = 0;
    return hOut != nullptr && hOut != INVALID_HANDLE_VALUE &&
           WriteFile(hOut, text.data(), static_cast<DWORD>(text.size()), &cbWritten, nullptr) &&
           cbWritten == text.size();
}

// A GUI program has no console of its own. Its standard handle is there when
// the output is redirected (or under Wine); otherwise the text goes to the
// console of the command prompt that started it, and without one to a box.
bool ShowOnStdHandleOrConsole(DWORD nStdHandle, const std::string &text) {
    if (WriteAll(GetStdHandle(nStdHandle), text)) {
        return true;
    }
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        HANDLE hConsole = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
        std::string crlf;
        for (char c : text) {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
        }
        bool written = WriteAll(hConsole, crlf);
        if (hConsole != INVALID_HANDLE_VALUE)
            CloseHandle(hConsole);
        if (written)
            return true;
    }
    return MessageBoxA(nullptr, text.c_str(), "Symbridge", MB_OK) != 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    std::string text;
    switch (ReadShellCommandLine(__argc, __argv, &text)) {
    case ShellRequest::ShowText:
        ExitProcess(ShowOnStdHandleOrConsole(STD_OUTPUT_HANDLE, text) ? 0 : 1);
    case ShellRequest::UsageError:
        ShowOnStdHandleOrConsole(STD_ERROR_HANDLE, text);
        ExitProcess(2);
    case ShellRequest::RunDialog:
        break;
    }
    AppEntry();
}
