// The POSIX layer's modal dialog in the terminal: prompts, answers, buttons,
// end of input, edit limits and the value DialogBoxParamA returns, seen by a
// dialog procedure that records what it is sent.
#include "platform/winapi.h"
#include "shell/resource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> &Log() {
    static std::vector<std::string> log;
    return log;
}

bool CloseEndsDialog = true;
UINT HeaderLimit = 0;

std::string Text(HWND hDlg, int id) {
    char buffer[512] = {};
    GetDlgItemTextA(hDlg, id, buffer, sizeof buffer);
    return buffer;
}

INT_PTR CALLBACK RecordingProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        Log().push_back("init");
        if (HeaderLimit) {
            SendDlgItemMessageA(hDlg, IDC_HEADERFILE, EM_LIMITTEXT, HeaderLimit, 0);
        }
        break;
    case WM_COMMAND: {
        bool fromItsButton = lParam == reinterpret_cast<LPARAM>(GetDlgItem(hDlg, LOWORD(wParam)));
        Log().push_back("command " + std::to_string(LOWORD(wParam)) + " code " + std::to_string(HIWORD(wParam)) +
                        (fromItsButton ? "" : " (foreign lParam)") + " header=" + Text(hDlg, IDC_HEADERFILE) +
                        " listing=" + Text(hDlg, IDC_DUMPBINFILE));
        if (LOWORD(wParam) == IDC_QUIT) {
            PostQuitMessage(0);
        }
        break;
    }
    case WM_CLOSE:
        Log().push_back("close");
        if (CloseEndsDialog) {
            PostQuitMessage(0);
        }
        break;
    case WM_DESTROY:
        Log().push_back("destroy");
        break;
    default:
        break;
    }
    return 0;
}

struct Session {
    INT_PTR result;
    std::string shown;
};

Session RunDialog(const std::string &answers) {
    Log().clear();
    std::string input = answers;
    FILE *in = fmemopen(input.empty() ? nullptr : &input[0], input.size(), "r");
    if (in == nullptr)
        in = fopen("/dev/null", "r");
    char *shown = nullptr;
    size_t shownSize = 0;
    FILE *out = open_memstream(&shown, &shownSize);
    PosixSetDialogStreams(in, out);
    INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), IDD_PATHDIALOG1, nullptr, RecordingProc, 0);
    PosixSetDialogStreams(nullptr, nullptr);
    std::fclose(in);
    std::fclose(out);
    Session session{result, shown ? shown : ""};
    std::free(shown);
    PosixTakeQuitMessage(nullptr);
    return session;
}

class TerminalDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        CloseEndsDialog = true;
        HeaderLimit = 0;
    }
};

TEST_F(TerminalDialogTest, AsksEachEditByItsLabelThenAButton) {
    Session s = RunDialog("tiny.inc\nlist.txt\nOK\n\n\nQuitter\n");
    EXPECT_EQ(s.result, 1);
    const std::vector<std::string> expected = {
        "init",
        "command 4004 code 0 header=tiny.inc listing=list.txt",
        // Empty answers keep what the controls hold.
        "command 4005 code 0 header=tiny.inc listing=list.txt",
        "destroy",
    };
    EXPECT_EQ(Log(), expected);
    EXPECT_NE(s.shown.find("== Symbridge,Replace  proto C by undecorate SYSCALL =="), std::string::npos)
        << s.shown;
    EXPECT_NE(s.shown.find("Create a Tool_.....txt \n"), std::string::npos) << s.shown;
    EXPECT_NE(s.shown.find("Header file []: "), std::string::npos) << s.shown;
    EXPECT_NE(s.shown.find("Header file [tiny.inc]: "), std::string::npos) << s.shown;
    EXPECT_NE(s.shown.find("Dumpbin file [list.txt]: "), std::string::npos) << s.shown;
    // The default answer is shown as the edits' texts are.
    EXPECT_NE(s.shown.find("OK / Quitter [OK] ? "), std::string::npos) << s.shown;
    // Labels are prompts, not texts of their own.
    EXPECT_EQ(s.shown.find("Header file\n"), std::string::npos) << s.shown;
}

TEST_F(TerminalDialogTest, EndOfInputIsTheCloseBox) {
    struct Case {
        const char *label;
        const char *answers;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"nothing at all", "", {"init", "close", "destroy"}},
        {"at the second edit", "tiny.inc\n", {"init", "close", "destroy"}},
        {"at the button", "a\nb\n", {"init", "close", "destroy"}},
        {"after a click", "a\nb\nok\n", {"init", "command 4004 code 0 header=a listing=b", "close", "destroy"}},
        {"last line without its end",
         "a\nb\nQuitter",
         {"init", "command 4005 code 0 header=a listing=b", "destroy"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Session s = RunDialog(c.answers);
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(Log(), c.log);
    }
}

TEST_F(TerminalDialogTest, EndOfInputEndsEvenADialogThatIgnoresItsCloseBox) {
    CloseEndsDialog = false;
    Session s = RunDialog("a\nb\nOK\n");
    EXPECT_EQ(s.result, 1);
    const std::vector<std::string> expected = {"init", "command 4004 code 0 header=a listing=b", "close",
                                               "destroy"};
    EXPECT_EQ(Log(), expected);
}

TEST_F(TerminalDialogTest, ButtonsAreNamedByTheirTextInAnyCase) {
    Session s = RunDialog("a\nb\nmaybe\nqUITTER\n");
    EXPECT_EQ(s.result, 1);
    const std::vector<std::string> expected = {"init", "command 4005 code 0 header=a listing=b", "destroy"};
    EXPECT_EQ(Log(), expected);
    EXPECT_NE(s.shown.find("Please answer one of: OK / Quitter"), std::string::npos) << s.shown;
}

// Enter alone chooses the first button in tab order, there being no
// BS_DEFPUSHBUTTON; at the edits it keeps their text, as always.
TEST_F(TerminalDialogTest, EmptyAnswerAtTheButtonsIsTheFirstButton) {
    Session s = RunDialog("a\nb\n\n\n\nQuitter\n");
    const std::vector<std::string> expected = {"init", "command 4004 code 0 header=a listing=b",
                                               "command 4005 code 0 header=a listing=b", "destroy"};
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(s.shown.find("Please answer"), std::string::npos) << s.shown;
}

TEST_F(TerminalDialogTest, TypingIsHeldToTheEditLimit) {
    HeaderLimit = 5;
    Session s = RunDialog("abcdefgh\r\nlisting\r\nQuitter\r\n");
    const std::vector<std::string> expected = {"init", "command 4005 code 0 header=abcde listing=listing",
                                               "destroy"};
    EXPECT_EQ(Log(), expected);
    EXPECT_NE(s.shown.find("only the first 5 characters"), std::string::npos) << s.shown;
}

TEST(TerminalDialog, GetDlgItemTextKeepsRoomForTheTerminator) {
    const PosixDialogTemplate *t = PosixFindDialogTemplate(IDD_PATHDIALOG1);
    ASSERT_NE(t, nullptr);
    HWND hDlg = PosixCreateDialog(t, RecordingProc, 0);
    ASSERT_NE(hDlg, nullptr);
    ASSERT_TRUE(SetDlgItemTextA(hDlg, IDC_HEADERFILE, "abcdef"));
    struct Case {
        int cchMax;
        UINT count;
        const char *text;
    };
    const Case cases[] = {{7, 6, "abcdef"}, {6, 5, "abcde"}, {2, 1, "a"}, {1, 0, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cchMax);
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(GetDlgItemTextA(hDlg, IDC_HEADERFILE, buffer, c.cchMax), c.count);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[c.count + 1], 'X');
    }
    // No such control: an empty text, and nothing but the terminator written.
    char buffer[4] = {'X', 'X', 'X', 'X'};
    EXPECT_EQ(GetDlgItemTextA(hDlg, 1234, buffer, sizeof buffer), 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'X');
    EXPECT_EQ(GetDlgItem(hDlg, 1234), nullptr);
    PosixDestroyDialog(hDlg);
    // A destroyed dialog is no window any more.
    EXPECT_EQ(SendMessageA(hDlg, WM_GETTEXTLENGTH, 0, 0), 0);
    EXPECT_EQ(GetDlgItem(hDlg, IDC_HEADERFILE), nullptr);
}

TEST(TerminalDialog, UnknownTemplateFails) {
    EXPECT_EQ(PosixFindDialogTemplate("IDD_OTHER"), nullptr);
    EXPECT_EQ(PosixFindDialogTemplate(reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(101))), nullptr);
    EXPECT_EQ(DialogBoxParamA(nullptr, "IDD_OTHER", nullptr, RecordingProc, 0), -1);
}

}  // namespace
