// The error report: the system's text under the caller's caption.
#include "support/report_capture.h"
#include "textkit_test_util.h"

#include <string>
#include <vector>

namespace {

TEST(ReportTest, SinkReceivesCaptionAndSystemTextAndTheCodeSurvives) {
    const std::vector<DWORD> codes = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY,
                                      ERROR_FILENAME_EXCED_RANGE};
    for (DWORD code : codes) {
        SCOPED_TRACE(code);
        ReportCapture capture;
        SetLastError(code);
        ReportLastError("WriteToMemHeap HeapAlloc");
        ASSERT_EQ(capture.reports().size(), 1u);
        EXPECT_EQ(capture.reports()[0].caption, "WriteToMemHeap HeapAlloc");
        EXPECT_FALSE(SystemText(code).empty());
        EXPECT_EQ(capture.reports()[0].text, SystemText(code));
        EXPECT_EQ(GetLastError(), code);
    }
}

TEST(ReportTest, CodeWithoutSystemTextShowsTheNumber) {
    const DWORD code = 0x2BADF00Du;
    ASSERT_TRUE(SystemText(code).empty());
    ReportCapture capture;
    SetLastError(code);
    ReportLastError("SetTestFichier");
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].text, "Error " + std::to_string(code));
}

// A caption names the report's file where it says "%s"; one without it is
// shown as given, and a name is put in as it stands, never read as a format.
TEST(ReportTest, CaptionNamesTheFileOfTheReport) {
    struct Case {
        const char *label;
        const char *file;  // the report's file; null: none
        const char *caption;
        std::string shown;
        std::string text;
    };
    const std::string memory = SystemText(ERROR_NOT_ENOUGH_MEMORY);
    const Case cases[] = {
        {"file in the words", "Tool_geom.txt", "Symbridge: cannot create %s",
         "Symbridge: cannot create Tool_geom.txt", "Tool_geom.txt: " + memory},
        {"words after the file", "geom.inc", "Symbridge: %s is gone", "Symbridge: geom.inc is gone",
         "geom.inc: " + memory},
        {"no file to name", nullptr, "Symbridge: cannot read %s", "Symbridge: cannot read the file", memory},
        {"a name like a format", "100%s %d.inc", "Symbridge: cannot read %s",
         "Symbridge: cannot read 100%s %d.inc", "100%s %d.inc: " + memory},
        {"a routine's caption", "geom.inc", "WriteToMemHeap HeapAlloc", "WriteToMemHeap HeapAlloc",
         "geom.inc: " + memory},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ReportCapture capture;
        ReportFileScope file(c.file);
        const DWORD before = ReportCount();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ReportLastError(c.caption);
        ASSERT_EQ(capture.reports().size(), 1u);
        EXPECT_EQ(capture.reports()[0].caption, c.shown);
        EXPECT_EQ(capture.reports()[0].text, c.text);
        // Every report is counted, so that a front end knows one was made.
        EXPECT_EQ(ReportCount(), before + 1);
    }
}

#ifndef _WIN32
// On Windows a real box would wait for a click; the layer lets us look at it.
struct Box {
    HWND hWnd;
    std::string text, caption;
    UINT uType;
};
std::vector<Box> g_boxes;

int RecordBox(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    g_boxes.push_back({hWnd, lpText ? lpText : "", lpCaption ? lpCaption : "", uType});
    return IDOK;
}

TEST(ReportTest, WithoutSinkAnErrorBoxWithoutOwnerIsShown) {
    g_boxes.clear();
    PosixSetMessageBoxHook(RecordBox);
    SetReportSink(nullptr);
    SetLastError(ERROR_FILE_NOT_FOUND);
    ReportLastError("SetTestFichier");
    PosixSetMessageBoxHook(nullptr);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].hWnd, nullptr);
    EXPECT_EQ(g_boxes[0].caption, "SetTestFichier");
    EXPECT_EQ(g_boxes[0].text, SystemText(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(g_boxes[0].uType, static_cast<UINT>(MB_ICONERROR | MB_OK));
}
#endif

}  // namespace
