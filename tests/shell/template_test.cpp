// The dialog template as the program carries it (generated from the resource
// script): the layout the user sees, control by control, in tab order.
#include "platform/winapi.h"
#include "shell/resource.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DialogTemplate, HasTheMainDialogsFrameCaptionAndFont) {
    const PosixDialogTemplate *t = PosixFindDialogTemplate("IDD_PATHDIALOG1");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->x, 0);
    EXPECT_EQ(t->y, 0);
    EXPECT_EQ(t->cx, 350);
    EXPECT_EQ(t->cy, 79);
    EXPECT_EQ(t->style, DS_CENTER | DS_MODALFRAME | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | WS_POPUP | DS_SETFONT);
    EXPECT_STREQ(t->caption, "Symbridge,Replace  proto C by undecorate SYSCALL");
    EXPECT_STREQ(t->fontName, "MS Sans Serif");
    EXPECT_EQ(t->pointSize, 8);
    EXPECT_EQ(t->weight, 700);
    EXPECT_EQ(t->italic, 0);
    EXPECT_EQ(t->charset, 1);
}

TEST(DialogTemplate, HasTheSevenControlsInTabOrder) {
    const PosixDialogTemplate *t = PosixFindDialogTemplate("IDD_PATHDIALOG1");
    ASSERT_NE(t, nullptr);
    const DWORD child = WS_CHILD | WS_VISIBLE;
    const PosixDialogItem expected[] = {
        {"OK", 4004, "Button", child | BS_PUSHBUTTON | WS_TABSTOP, 70, 57, 51, 15},
        {"Header file", 4006, "Static", child | SS_LEFT | WS_GROUP, 6, 9, 100, 13},
        {"", 4001, "Edit", child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 70, 6, 200, 15},
        {"Dumpbin file", 4007, "Static", child | SS_LEFT | WS_GROUP, 6, 29, 50, 13},
        {"", 4002, "Edit", child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 70, 28, 200, 15},
        {"Create a Tool_.....txt ", -1, "Static", child | SS_LEFT | WS_GROUP, 70, 45, 200, 10},
        {"Quitter", 4005, "Button", child | BS_PUSHBUTTON | WS_TABSTOP, 195, 57, 51, 15},
    };
    ASSERT_EQ(t->cItems, sizeof expected / sizeof expected[0]);
    for (UINT i = 0; i < t->cItems; ++i) {
        const PosixDialogItem &got = t->items[i];
        const PosixDialogItem &want = expected[i];
        SCOPED_TRACE("control " + std::to_string(i) + " \"" + want.text + "\"");
        EXPECT_STREQ(got.text, want.text);
        EXPECT_EQ(got.id, want.id);
        EXPECT_STREQ(got.className, want.className);
        // Exactly these styles: in particular no default push button.
        EXPECT_EQ(got.style, want.style);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
    }
}

}  // namespace
