// The dialog template as the program carries it: the layout the user sees,
// control by control, in tab order. Natively that is the table generated
// from the resource script; on Windows it is the dialog the system builds
// from the compiled resource, measured window by window.
#include "platform/winapi.h"
#include "shell/resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks the main dialog against one shared set of expected values: a table of controls, a caption
// and a frame style. Two builds of the same two test names use it. The native one compares the
// fields of the template structure directly, in dialog units. The Windows one has the system
// create a real dialog for each test, then queries its windows and compares pixels after
// converting the expected units. In both, the row index is the position in tab order, so control i
// is held against row i.
struct ExpectedControl {
    const char *text;
    int id;
    const char *className;
    DWORD style;  // besides WS_CHILD and WS_VISIBLE
    short x, y, cx, cy;
};

// Row order is part of the expectation: swapping two rows fails both builds even if every control
// is still present. Positions and sizes are in dialog units.
const ExpectedControl kControls[] = {
    {"OK", 4004, "Button", BS_PUSHBUTTON | WS_TABSTOP, 70, 57, 51, 15},
    {"Header file", 4006, "Static", SS_LEFT | WS_GROUP, 6, 9, 100, 13},
    {"", 4001, "Edit", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 70, 6, 200, 15},
    {"Dumpbin file", 4007, "Static", SS_LEFT | WS_GROUP, 6, 29, 50, 13},
    {"", 4002, "Edit", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 70, 28, 200, 15},
    {"Create a Tool_.....txt ", -1, "Static", SS_LEFT | WS_GROUP, 70, 45, 200, 10},
    {"Quitter", 4005, "Button", BS_PUSHBUTTON | WS_TABSTOP, 195, 57, 51, 15},
};
const size_t kControlCount = sizeof kControls / sizeof kControls[0];
const char kCaption[] = "Symbridge,Replace  proto C by undecorate SYSCALL";
const DWORD kDialogStyle = DS_CENTER | DS_MODALFRAME | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | WS_POPUP;

#ifndef _WIN32

TEST(DialogTemplate, HasTheMainDialogsFrameCaptionAndFont) {
    const PosixDialogTemplate *t = PosixFindDialogTemplate("IDD_PATHDIALOG1");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->x, 0);
    EXPECT_EQ(t->y, 0);
    EXPECT_EQ(t->cx, 350);
    EXPECT_EQ(t->cy, 79);
    // Compared whole, so an extra style bit fails too. DS_SETFONT marks a template that carries
    // font data, which the fields below then check.
    EXPECT_EQ(t->style, kDialogStyle | DS_SETFONT);
    EXPECT_STREQ(t->caption, kCaption);
    EXPECT_STREQ(t->fontName, "MS Sans Serif");
    EXPECT_EQ(t->pointSize, 8);
    EXPECT_EQ(t->weight, 700);
    EXPECT_EQ(t->italic, 0);
    EXPECT_EQ(t->charset, 1);
}

TEST(DialogTemplate, HasTheSevenControlsInTabOrder) {
    const PosixDialogTemplate *t = PosixFindDialogTemplate("IDD_PATHDIALOG1");
    ASSERT_NE(t, nullptr);
    // Fatal on a mismatch, because the loop indexes kControls by the template's own count.
    ASSERT_EQ(t->cItems, kControlCount);
    for (UINT i = 0; i < t->cItems; ++i) {
        const PosixDialogItem &got = t->items[i];
        const ExpectedControl &want = kControls[i];
        SCOPED_TRACE("control " + std::to_string(i) + " \"" + want.text + "\"");
        EXPECT_STREQ(got.text, want.text);
        EXPECT_EQ(got.id, want.id);
        EXPECT_STREQ(got.className, want.className);
        // Exactly these styles: in particular no default push button.
        EXPECT_EQ(got.style, WS_CHILD | WS_VISIBLE | want.style);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
    }
}

#else

// Handles no message, so what the tests measure comes from the resource and the system's default
// handling, not from the program's dialog procedure.
INT_PTR CALLBACK InertProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

class DialogTemplate : public ::testing::Test {
protected:
    void SetUp() override {
        dialog_ = CreateDialogParamA(GetModuleHandleA(nullptr), IDD_PATHDIALOG1, nullptr, InertProc, 0);
        ASSERT_NE(dialog_, nullptr);
    }
    void TearDown() override { DestroyWindow(dialog_); }

    // A position and size in dialog units, in the dialog's client pixels;
    // like the dialog manager, the size is converted on its own.
    RECT InPixels(short x, short y, short cx, short cy) {
        // Width and height travel in right and bottom, so MapDialogRect rounds them apart from the
        // position. With a horizontal base unit of 7, x 6 gives 11 and cx 50 gives 88, a right
        // edge of 99; converting 56 in one step would give 98.
        RECT r = {x, y, cx, cy};
        MapDialogRect(dialog_, &r);
        return RECT{r.left, r.top, r.left + r.right, r.top + r.bottom};
    }

    HWND dialog_ = nullptr;
};

TEST_F(DialogTemplate, HasTheMainDialogsFrameCaptionAndFont) {
    char caption[128] = {};
    GetWindowTextA(dialog_, caption, sizeof caption);
    EXPECT_STREQ(caption, kCaption);
    DWORD style = static_cast<DWORD>(GetWindowLongA(dialog_, GWL_STYLE));
    // Only the expected bits are tested, since the system adds style bits of its own to a live
    // window.
    EXPECT_EQ(style & kDialogStyle, kDialogStyle);

    HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog_, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTA lf = {};
    ASSERT_NE(GetObjectA(font, sizeof lf, &lf), 0);
    EXPECT_STREQ(lf.lfFaceName, "MS Sans Serif");
    EXPECT_EQ(lf.lfWeight, 700);
    EXPECT_EQ(lf.lfItalic, 0);
    EXPECT_EQ(lf.lfCharSet, 1);

    RECT client;
    GetClientRect(dialog_, &client);
    // A template's size is that of the client area, without caption and frame, hence GetClientRect
    // above.
    RECT expected = InPixels(0, 0, 350, 79);
    EXPECT_EQ(client.right - client.left, expected.right - expected.left);
    EXPECT_EQ(client.bottom - client.top, expected.bottom - expected.top);
}

TEST_F(DialogTemplate, HasTheSevenControlsInTabOrder) {
    size_t i = 0;
    // The dialog manager creates controls in template order, and the sibling walk returns them in
    // that order.
    for (HWND child = GetWindow(dialog_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT), ++i) {
        ASSERT_LT(i, kControlCount) << "more controls than the template's seven";
        const ExpectedControl &want = kControls[i];
        SCOPED_TRACE("control " + std::to_string(i) + " \"" + want.text + "\"");
        char text[128] = {};
        GetWindowTextA(child, text, sizeof text);
        EXPECT_STREQ(text, want.text);
        // Cut to 16 bits on both sides, so an ID of -1 matches whether it is reported as -1 or
        // 65535.
        EXPECT_EQ(static_cast<WORD>(GetDlgCtrlID(child)), static_cast<WORD>(want.id));
        char className[64] = {};
        GetClassNameA(child, className, sizeof className);
        // Window class names are case-insensitive.
        EXPECT_EQ(lstrcmpiA(className, want.className), 0) << className;

        DWORD style = static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE));
        EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
        EXPECT_EQ(style & WS_TABSTOP, want.style & WS_TABSTOP);
        EXPECT_EQ(style & WS_GROUP, want.style & WS_GROUP);
        // The low style bits mean different things in each class, so each class needs its own
        // masks.
        if (std::strcmp(want.className, "Button") == 0) {
            // No default button.
            EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON));
        } else if (std::strcmp(want.className, "Edit") == 0) {
            EXPECT_EQ(style & ES_AUTOHSCROLL, static_cast<DWORD>(ES_AUTOHSCROLL));
            // Left alignment is the zero value and has no bit to test; it shows as the absence of
            // the other two.
            EXPECT_EQ(style & ES_CENTER, 0u);
            EXPECT_EQ(style & ES_RIGHT, 0u);
        } else {
            EXPECT_EQ(style & SS_TYPEMASK, static_cast<DWORD>(SS_LEFT));
        }

        RECT r;
        GetWindowRect(child, &r);
        // Treats the rectangle as two points and moves both from screen to dialog client
        // coordinates, the space InPixels uses.
        MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT *>(&r), 2);
        RECT expected = InPixels(want.x, want.y, want.cx, want.cy);
        EXPECT_EQ(r.left, expected.left);
        EXPECT_EQ(r.top, expected.top);
        EXPECT_EQ(r.right, expected.right);
        EXPECT_EQ(r.bottom, expected.bottom);
    }
    // The assertion in the loop catches surplus controls; this catches missing ones.
    EXPECT_EQ(i, kControlCount);
}

#endif

}  // namespace
