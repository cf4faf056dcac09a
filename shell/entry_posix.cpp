// The POSIX program's entry: no arguments are read, as on Windows.
#include "shell/shell.h"

int main() {
    AppEntry();
}
