// The keyboard focus in a dialog: where the dialog manager puts it after
// WM_INITDIALOG, what SetFocus returns and tells the controls' parent, and
// what happens to it when the dialog goes. Natively against our POSIX layer's
// dialog; cross-built, against the system's own under Wine on a virtual
// display.
#include "platform/winapi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kButton = 101;
constexpr int kFirstEdit = 102;
constexpr int kSecondEdit = 103;
constexpr DWORD kErrorInvalidWindowHandle = 1400;

// What the dialog's procedure does with WM_INITDIALOG.
struct InitPlan {
    INT_PTR result;  // what it returns
    int focusId;     // the control it gives the focus itself; 0: none
};
InitPlan Plan = {TRUE, 0};
HWND OfferedFocus = nullptr;

// The focus notifications the dialog hears, in order: "setfocus 102".
std::vector<std::string> &Heard() {
    static std::vector<std::string> heard;
    return heard;
}

INT_PTR CALLBACK FocusProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        OfferedFocus = reinterpret_cast<HWND>(wParam);
        if (Plan.focusId != 0)
            SetFocus(GetDlgItem(hDlg, Plan.focusId));
        return Plan.result;
    case WM_COMMAND:
        if (HIWORD(wParam) == EN_SETFOCUS || HIWORD(wParam) == EN_KILLFOCUS) {
            const bool fromItsControl = reinterpret_cast<HWND>(lParam) == GetDlgItem(hDlg, LOWORD(wParam));
            Heard().push_back(std::string(HIWORD(wParam) == EN_SETFOCUS ? "setfocus " : "killfocus ") +
                              std::to_string(LOWORD(wParam)) + (fromItsControl ? "" : " (foreign lParam)"));
        }
        return FALSE;
    default:
        return FALSE;
    }
}

constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;

#ifdef _WIN32
// The template in memory, as a resource compiler lays it out: the button
// first in tab order, then the two edits.
class DialogTemplate {
public:
    DialogTemplate() {
        Dword(kDialogStyle);
        Dword(0);
        Word(3);
        Rect(0, 0, 200, 80);
        Word(0);  // no menu
        Word(0);  // the dialog class
        Text(L"Focus");
        Item(kButtonStyle, kButton, 0x0080, L"OK", 10);
        Item(kEditStyle, kFirstEdit, 0x0081, L"", 30);
        Item(kEditStyle, kSecondEdit, 0x0081, L"", 50);
    }
    LPCDLGTEMPLATEA get() const { return reinterpret_cast<LPCDLGTEMPLATEA>(words_.data()); }

private:
    void Word(WORD w) { words_.push_back(w); }
    void Dword(DWORD d) {
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    void Rect(short x, short y, short cx, short cy) {
        for (short v : {x, y, cx, cy})
            Word(static_cast<WORD>(v));
    }
    void Text(const wchar_t *text) {
        do
            Word(static_cast<WORD>(*text));
        while (*text++ != L'\0');
    }
    void Item(DWORD style, WORD id, WORD atom, const wchar_t *text, short y) {
        // Each item starts on a DWORD boundary.
        if (words_.size() % 2 != 0)
            Word(0);
        Dword(style);
        Dword(0);
        Rect(10, y, 120, 14);
        Word(id);
        Word(0xFFFF);
        Word(atom);
        Text(text);
        Word(0);  // no creation data
    }
    std::vector<WORD> words_;
};

HWND Create() {
    static DialogTemplate dialogTemplate;
    return CreateDialogIndirectParamA(GetModuleHandleA(nullptr), dialogTemplate.get(), nullptr, FocusProc, 0);
}
void DestroyDialog(HWND hDlg) { DestroyWindow(hDlg); }
#else
const PosixDialogItem kItems[] = {
    {"OK", kButton, "Button", kButtonStyle, 10, 10, 120, 14},
    {"", kFirstEdit, "Edit", kEditStyle, 10, 30, 120, 14},
    {"", kSecondEdit, "Edit", kEditStyle, 10, 50, 120, 14},
};
const PosixDialogTemplate kTemplate = {"FOCUS", kDialogStyle,   0,      0, 200, 80, "Focus", 8, 400, 0,
                                       1,       "MS Shell Dlg", kItems, 3};

HWND Create() { return PosixCreateDialog(&kTemplate, FocusProc, 0); }
void DestroyDialog(HWND hDlg) { PosixDestroyDialog(hDlg); }
#endif

class FocusTest : public ::testing::Test {
protected:
    void SetUp() override {
        Plan = {FALSE, kFirstEdit};
        Heard().clear();
    }
    void TearDown() override {
        if (dialog_ != nullptr)
            DestroyDialog(dialog_);
    }
    void Open() {
        Heard().clear();
        OfferedFocus = nullptr;
        dialog_ = Create();
        ASSERT_NE(dialog_, nullptr);
    }
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }
    HWND dialog_ = nullptr;
};

struct InitCase {
    const char *label;
    InitPlan plan;
    int focusId;  // where the focus is once the dialog is made
    std::vector<std::string> heard;
};

class InitFocusTest : public FocusTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitFocusTest, FocusAfterInitDialog) {
    const InitCase &c = GetParam();
    Plan = c.plan;
    Open();
    // The control offered is the first one with a tab stop.
    EXPECT_EQ(OfferedFocus, Item(kButton));
    EXPECT_EQ(GetFocus(), Item(c.focusId));
    EXPECT_EQ(Heard(), c.heard);
}

INSTANTIATE_TEST_SUITE_P(
    Init, InitFocusTest,
    ::testing::Values(
        // Nonzero: the dialog manager gives the focus to the control offered.
        InitCase{"NonzeroTakesTheOffer", {TRUE, 0}, kButton, {}},
        // Zero after SetFocus: the procedure's choice stands.
        InitCase{"ZeroKeepsTheProceduresChoice", {FALSE, kSecondEdit}, kSecondEdit, {"setfocus 103"}},
        // Nonzero after SetFocus: the dialog manager moves it on to the offer.
        InitCase{"NonzeroOverridesTheProceduresChoice",
                 {TRUE, kSecondEdit},
                 kButton,
                 {"setfocus 103", "killfocus 103"}}),
    [](const ::testing::TestParamInfo<InitCase> &info) { return std::string(info.param.label); });

TEST_F(FocusTest, SetFocusReturnsThePreviousFocusAndTellsBothEdits) {
    Open();
    ASSERT_EQ(GetFocus(), Item(kFirstEdit));
    Heard().clear();

    EXPECT_EQ(SetFocus(Item(kSecondEdit)), Item(kFirstEdit));
    EXPECT_EQ(GetFocus(), Item(kSecondEdit));
    // The one losing it hears first.
    EXPECT_EQ(Heard(), (std::vector<std::string>{"killfocus 102", "setfocus 103"}));

    // To the window that has it: nothing moves, nobody is told.
    Heard().clear();
    EXPECT_EQ(SetFocus(Item(kSecondEdit)), Item(kSecondEdit));
    EXPECT_TRUE(Heard().empty());

    // A button takes the focus without a word to the parent.
    EXPECT_EQ(SetFocus(Item(kButton)), Item(kSecondEdit));
    EXPECT_EQ(GetFocus(), Item(kButton));
    EXPECT_EQ(Heard(), (std::vector<std::string>{"killfocus 103"}));
}

TEST_F(FocusTest, SetFocusToNoWindowIsRefusedAndChangesNothing) {
    Open();
    Heard().clear();
    // A handle that names no window; never dereferenced.
    const HWND bogus = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5A5A0));
    SetLastError(0);
    EXPECT_EQ(SetFocus(bogus), nullptr);
    EXPECT_EQ(GetLastError(), kErrorInvalidWindowHandle);
    EXPECT_EQ(GetFocus(), Item(kFirstEdit));
    EXPECT_TRUE(Heard().empty());
}

TEST_F(FocusTest, DestroyedDialogTakesTheFocusWithIt) {
    Open();
    ASSERT_EQ(GetFocus(), Item(kFirstEdit));
    DestroyDialog(dialog_);
    dialog_ = nullptr;
    EXPECT_EQ(GetFocus(), nullptr);
}

}  // namespace
