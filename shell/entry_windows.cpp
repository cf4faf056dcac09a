// The Windows program's entry: the C runtime starts here and hands over to the
// shell, which ends the process itself.
#include "platform/winapi.h"
#include "shell/shell.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    AppEntry();
}
