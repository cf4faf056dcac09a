// The main dialog created from the program's own template, with its message
// boxes collected. Natively the POSIX layer makes the dialog and hands every
// box to a hook; on Windows the system makes a modeless dialog from the
// linked resource and a watcher thread reads and closes each real box.
#pragma once

#include "support/tempdir.h"

#include "platform/winapi.h"
#include "protoconv/workarea.h"
#include "shell/resource.h"
#include "shell/shell.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <atomic>
#include <thread>
#endif

struct ShownBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

inline std::mutex &ShownBoxesLock() {
    static std::mutex lock;
    return lock;
}

inline std::vector<ShownBox> &ShownBoxList() {
    static std::vector<ShownBox> boxes;
    return boxes;
}

inline std::vector<ShownBox> ShownBoxes() {
    std::lock_guard<std::mutex> guard(ShownBoxesLock());
    return ShownBoxList();
}

inline void RecordBox(const ShownBox &box) {
    std::lock_guard<std::mutex> guard(ShownBoxesLock());
    ShownBoxList().push_back(box);
}

#ifdef _WIN32
// Reads each message box of this process as the user sees it, then presses
// its OK button, so that the MessageBoxA call in the test's thread returns.
class BoxWatcher {
public:
    BoxWatcher() : thread_([this] { Run(); }) {}
    ~BoxWatcher() {
        stop_ = true;
        thread_.join();
    }

private:
    // Large enough for a box of twenty warnings.
    static std::string TextOf(HWND hWnd) {
        std::string buffer(16384, '\0');
        SendMessageA(hWnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(&buffer[0]));
        return buffer.c_str();
    }
    static std::string ClassOf(HWND hWnd) {
        char buffer[64] = {};
        GetClassNameA(hWnd, buffer, sizeof buffer);
        return buffer;
    }
    struct Parts {
        std::string text;
        int buttons = 0;
        bool icon = false;
    };
    // The system's box template holds every kind of button and icon; only
    // the visible ones are the box the program asked for.
    static BOOL CALLBACK CollectPart(HWND hWnd, LPARAM lParam) {
        auto *parts = reinterpret_cast<Parts *>(lParam);
        if (!IsWindowVisible(hWnd))
            return TRUE;
        std::string cls = ClassOf(hWnd);
        if (cls == "Button") {
            ++parts->buttons;
        } else if (cls == "Static") {
            // The icon's place is there in every box; it holds an icon only
            // when one was asked for.
            if ((GetWindowLongA(hWnd, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
                if (SendMessageA(hWnd, STM_GETICON, 0, 0) != 0)
                    parts->icon = true;
            } else
                parts->text += TextOf(hWnd);
        }
        return TRUE;
    }
    static BOOL CALLBACK FindBox(HWND hWnd, LPARAM lParam) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hWnd, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(hWnd) && ClassOf(hWnd) == "#32770" &&
            GetDlgItem(hWnd, IDOK) != nullptr && GetDlgItem(hWnd, IDC_HEADERFILE) == nullptr) {
            *reinterpret_cast<HWND *>(lParam) = hWnd;
            return FALSE;
        }
        return TRUE;
    }
    void Run() {
        while (!stop_) {
            HWND box = nullptr;
            EnumWindows(FindBox, reinterpret_cast<LPARAM>(&box));
            if (box == nullptr) {
                Sleep(5);
                continue;
            }
            Parts parts;
            EnumChildWindows(box, CollectPart, reinterpret_cast<LPARAM>(&parts));
            char caption[256] = {};
            GetWindowTextA(box, caption, sizeof caption);
            UINT type = (parts.buttons == 1 && !parts.icon) ? MB_OK : 0xFFFFu;
            RecordBox({GetWindow(box, GW_OWNER), parts.text, caption, type});
            SendMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
            while (IsWindow(box) && !stop_)
                Sleep(5);
        }
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
#else
inline int RecordHookedBox(HWND hWnd, LPCSTR text, LPCSTR caption, UINT type) {
    RecordBox({hWnd, text ? text : "<null>", caption ? caption : "<null>", type});
    return IDOK;
}
#endif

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
        {
            std::lock_guard<std::mutex> guard(ShownBoxesLock());
            ShownBoxList().clear();
        }
#ifdef _WIN32
        watcher_ = new BoxWatcher;
        dialog_ = CreateDialogParamA(GetModuleHandleA(nullptr), IDD_PATHDIALOG1, nullptr, MainDialogProc, 0);
#else
        PosixSetMessageBoxHook(&RecordHookedBox);
        const PosixDialogTemplate *dialogTemplate = PosixFindDialogTemplate(IDD_PATHDIALOG1);
        ASSERT_NE(dialogTemplate, nullptr);
        dialog_ = PosixCreateDialog(dialogTemplate, MainDialogProc, 0);
#endif
        TakeQuit(nullptr);
        ASSERT_NE(dialog_, nullptr);
    }

    void TearDown() override {
#ifdef _WIN32
        DestroyWindow(dialog_);
        delete watcher_;
#else
        PosixDestroyDialog(dialog_);
        PosixSetMessageBoxHook(nullptr);
#endif
        TakeQuit(nullptr);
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
        if (!TakeQuit(&code)) {
            return false;
        }
        EXPECT_EQ(code, 0);
        return true;
    }

    static bool AllZero(const char *bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            if (bytes[i] != 0)
                return false;
        }
        return true;
    }

    // The command line the viewer is started with, read from ViewerCommand on.
    static std::string Viewer() { return reinterpret_cast<const char *>(&ViewerLine); }

private:
    // The quit message the dialog posted, if any, taken out of the queue.
    static bool TakeQuit(int *code) {
#ifdef _WIN32
        MSG msg;
        if (!PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
            return false;
        if (code)
            *code = static_cast<int>(msg.wParam);
        return true;
#else
        return PosixTakeQuitMessage(code) != FALSE;
#endif
    }

    HWND dialog_ = nullptr;
#ifdef _WIN32
    BoxWatcher *watcher_ = nullptr;
#endif
};
