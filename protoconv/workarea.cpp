// The conversion work area: one static instance of each, zeroed at start.
#include "protoconv/workarea.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
// The storage behind ArgText and DecoratedName, made on a thread's first
// SetArgText or SetDecoratedName. A thread_local std::string would have the
// C library register its destructor on the thread's first touch, which ends
// the process when memory has run out ("failed to register TLS destructor");
// plain pointers need nothing registered, and the texts are kept, reachable
// from one list, for the few threads there are.
struct ThreadTexts {
    std::string argText;
    std::string decoratedName;
};
thread_local ThreadTexts *t_texts = nullptr;
// What the pointers show before a text is set.
thread_local char t_none[1];

ThreadTexts &Texts() {
    if (t_texts != nullptr)
        return *t_texts;
    static std::mutex *lock = new std::mutex;
    static std::vector<std::unique_ptr<ThreadTexts>> *kept = new std::vector<std::unique_ptr<ThreadTexts>>;
    std::unique_ptr<ThreadTexts> texts(new ThreadTexts);
    std::lock_guard<std::mutex> hold(*lock);
    kept->push_back(std::move(texts));
    t_texts = kept->back().get();
    return *t_texts;
}
}  // namespace

thread_local char *ArgText = t_none;
thread_local char *DecoratedName = t_none;

void SetArgText(const char *pText, DWORD cchText) {
    std::string &text = Texts().argText;
    text.assign(pText, cchText);
    ArgText = text.data();
}

DWORD ArgTextLength() { return t_texts != nullptr ? static_cast<DWORD>(t_texts->argText.size()) : 0; }

void SetDecoratedName(const char *pText, DWORD cchText) {
    std::string &text = Texts().decoratedName;
    text.assign(pText, cchText);
    DecoratedName = text.data();
}

DWORD DecoratedNameLength() { return t_texts != nullptr ? static_cast<DWORD>(t_texts->decoratedName.size()) : 0; }
