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
