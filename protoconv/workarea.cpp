// The conversion work area: one static instance of each, zeroed at start.
#include "protoconv/workarea.h"

#include <string>

char HeaderName[kHeaderNameSize];
char DumpbinName[kDumpbinNameSize];

ViewerCommandLine ViewerLine = {{'n', 'o', 't', 'e', 'p', 'a', 'd', '.', 'e', 'x', 'e', ' '}, {}};
char (&ViewerCommand)[kViewerCommandSize] = ViewerLine.ViewerCommand;
char (&OutputName)[kOutputNameSize] = ViewerLine.OutputName;

LineIndex HeaderLines;
LineIndex DumpbinLines;

thread_local char ProtoName[kProtoNameSize];
thread_local char UndecoratedName[kUndecoratedNameSize];

MemHeapBlock OutputText;

namespace {
// The storage behind ArgText and DecoratedName. Defined before the pointers so
// that they exist when the pointers are first set.
thread_local std::string g_argText;
thread_local std::string g_decoratedName;
}  // namespace

thread_local char *ArgText = g_argText.data();
thread_local char *DecoratedName = g_decoratedName.data();

void SetArgText(const char *pText, DWORD cchText) {
    g_argText.assign(pText, cchText);
    ArgText = g_argText.data();
}

DWORD ArgTextLength() { return static_cast<DWORD>(g_argText.size()); }

void SetDecoratedName(const char *pText, DWORD cchText) {
    g_decoratedName.assign(pText, cchText);
    DecoratedName = g_decoratedName.data();
}

DWORD DecoratedNameLength() { return static_cast<DWORD>(g_decoratedName.size()); }
