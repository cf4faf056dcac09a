// The conversion work area: one static instance of each buffer and record,
// zeroed at start, shared by the dialog, the rewriter and the lookup.
#pragma once

#include "textkit/textkit.h"

constexpr DWORD kHeaderNameSize = 261;
constexpr DWORD kDumpbinNameSize = 260;
constexpr DWORD kOutputNameSize = 262;
constexpr DWORD kViewerCommandSize = 12;
constexpr DWORD kProtoNameSize = 260;

extern char HeaderName[kHeaderNameSize];
extern char DumpbinName[kDumpbinNameSize];

// "notepad.exe " directly followed by OutputName, so that reading from
// ViewerCommand yields the viewer's whole command line.
struct ViewerCommandLine {
    char ViewerCommand[kViewerCommandSize];
    char OutputName[kOutputNameSize];
};
extern ViewerCommandLine ViewerLine;
extern char (&ViewerCommand)[kViewerCommandSize];
extern char (&OutputName)[kOutputNameSize];

extern LineIndex HeaderLines;
extern LineIndex DumpbinLines;

// The prototype's name is kept to 259 characters (longer names leave the line
// unchanged); the argument text and the decorated symbol are kept whole,
// whatever their length, since cutting them would corrupt the prototype.
// These, and the undecorated name, are the texts of the line being
// converted: one set per thread, since a library's include is converted in
// parts on several threads at once.
extern thread_local char ProtoName[kProtoNameSize];
extern thread_local char *ArgText;        // zero-terminated, owned by the rewriter
extern thread_local char *DecoratedName;  // zero-terminated, owned by the lookup
// Replace the texts behind ArgText and DecoratedName (the pointers may move)
// and tell their lengths without scanning them.
void SetArgText(const char *pText, DWORD cchText);
DWORD ArgTextLength();
void SetDecoratedName(const char *pText, DWORD cchText);
DWORD DecoratedNameLength();
constexpr DWORD kUndecoratedNameSize = 500;
extern thread_local char UndecoratedName[kUndecoratedNameSize];

extern MemHeapBlock OutputText;

// Set by a dialog program that ends once its one conversion is done: its
// conversion then leaves what it built for the listing to the end of the
// process (see PrepareProcessForOneConversion); the tests leave it off.
extern bool DialogLeavesListing;
