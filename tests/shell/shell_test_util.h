// The main dialog created from the program's own template through the POSIX
// layer, with its message boxes collected instead of shown.
#pragma once

#include "support/tempdir.h"

#include "platform/winapi.h"
#include "protoconv/workarea.h"
#include "shell/resource.h"
#include "shell/shell.h"

#include <cstring>
#include <string>
#include <vector>

struct ShownBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

inline std::vector<ShownBox> &ShownBoxes() {
    static std::vector<ShownBox> boxes;
    return boxes;
}

inline int RecordBox(HWND hWnd, LPCSTR text, LPCSTR caption, UINT type) {
    ShownBoxes().push_back({hWnd, text ? text : "<null>", caption ? caption : "<null>", type});
    return IDOK;
}

// A tiny include file and a listing whose COMDAT line names one of its
// prototypes, and what the conversion makes of them.
inline const char kTinyHeader[] =
    "; tiny include\r\n"
    "\t\tfoo PROTO :DWORD,:DWORD\r\n"
    "bar PROTO C :DWORD\r\n";
inline const char kTinyListing[] =
    "SECTION HEADER #3\r\n"
    "60501020 flags\r\n"
    "         COMDAT; sym= \"void __cdecl foo(int,int)\" (?foo@@YAXHH@Z)\r\n";
inline const char kTinyOutput[] =
    "; tiny include\r\n"
    "\t\t?foo@@YAXHH@Z PROTO SysCall :DWORD,:DWORD\r\n"
    "\t\tfoo TEXTEQU <?foo@@YAXHH@Z>\r\n"
    "bar PROTO C :DWORD\r\n";

class MainDialogTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Each test is a fresh start of the program.
        std::memset(HeaderName, 0, sizeof HeaderName);
        std::memset(DumpbinName, 0, sizeof DumpbinName);
        std::memset(OutputName, 0, sizeof OutputName);
        std::memset(&HeaderLines, 0, sizeof HeaderLines);
        std::memset(&DumpbinLines, 0, sizeof DumpbinLines);
        ShownBoxes().clear();
        PosixSetMessageBoxHook(&RecordBox);
        PosixTakeQuitMessage(nullptr);
        const PosixDialogTemplate *dialogTemplate = PosixFindDialogTemplate(IDD_PATHDIALOG1);
        ASSERT_NE(dialogTemplate, nullptr);
        dialog_ = PosixCreateDialog(dialogTemplate, MainDialogProc, 0);
        ASSERT_NE(dialog_, nullptr);
    }

    void TearDown() override {
        PosixDestroyDialog(dialog_);
        PosixSetMessageBoxHook(nullptr);
        PosixTakeQuitMessage(nullptr);
        TempDirTest::TearDown();
    }

    HWND Dialog() const { return dialog_; }

    void Type(int id, const std::string &text) { ASSERT_TRUE(SetDlgItemTextA(dialog_, id, text.c_str())); }

    std::string TextOf(int id) {
        char buffer[1024] = {};
        GetDlgItemTextA(dialog_, id, buffer, sizeof buffer);
        return buffer;
    }

    // A click as the button sends it: its ID and BN_CLICKED, its own handle.
    INT_PTR Click(int id) {
        HWND button = GetDlgItem(dialog_, id);
        EXPECT_NE(button, nullptr);
        return MainDialogProc(dialog_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    }

    // Whether the dialog asked to end, with quit code 0.
    static bool Closed() {
        int code = -1;
        if (!PosixTakeQuitMessage(&code)) {
            return false;
        }
        EXPECT_EQ(code, 0);
        return true;
    }

    static bool AllZero(const char *bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            if (bytes[i] != 0) return false;
        }
        return true;
    }

    // The command line the viewer is started with, read from ViewerCommand on.
    static std::string Viewer() { return reinterpret_cast<const char *>(&ViewerLine); }

private:
    HWND dialog_ = nullptr;
};
