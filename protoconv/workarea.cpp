// The conversion work area: one static instance of each, zeroed at start.
#include "protoconv/workarea.h"

#include <string>

#include "platform/perthread.h"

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

bool DialogLeavesListing = false;

namespace {
// The storage behind ArgText and DecoratedName, made on a thread's first
// SetArgText or SetDecoratedName: a thread_local std::string would end the
// process on a thread's first touch once memory has run out.
struct ThreadTexts {
    std::string argText;
    std::string decoratedName;
};
using Texts = KeptPerThread<ThreadTexts>;
// What the pointers show before a text is set.
thread_local char t_none[1];
}  // namespace

thread_local char *ArgText = t_none;
thread_local char *DecoratedName = t_none;

void SetArgText(const char *pText, DWORD cchText) {
    std::string &text = Texts::Get().argText;
    text.assign(pText, cchText);
    ArgText = text.data();
}

DWORD ArgTextLength() {
    const ThreadTexts *texts = Texts::Peek();
    return texts != nullptr ? static_cast<DWORD>(texts->argText.size()) : 0;
}

void SetDecoratedName(const char *pText, DWORD cchText) {
    std::string &text = Texts::Get().decoratedName;
    text.assign(pText, cchText);
    DecoratedName = text.data();
}

DWORD DecoratedNameLength() {
    const ThreadTexts *texts = Texts::Peek();
    return texts != nullptr ? static_cast<DWORD>(texts->decoratedName.size()) : 0;
}
