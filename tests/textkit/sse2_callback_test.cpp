// The SSE2 scan entered from code the system calls back, and from a stack
// that is only 4-byte aligned, as Windows hands it to callbacks. Windows only.
#include "textkit_test_util.h"
#include "textkit/internal/linescan.h"

#include <cstdint>
#include <string>

namespace {

// Work done inside a callback; the results are checked outside, after the
// system has returned.
struct CallbackResult {
    int calls = 0;
    DWORD count = 0;
    DWORD filled = 0;
    bool tableRight = true;
    DWORD indexed = 0;
    DWORD lines = 0;
};
CallbackResult g_result;

const char kText[] = "alpha\r\nbeta\r\n\r\ngamma delta epsilon zeta eta theta\r\niota kappa lambda mu\r\nnu";
constexpr DWORD kPairs = 5;

// No over-aligned locals here: they would make the compiler realign this
// frame, and the scan routines would then be entered from an aligned stack.
alignas(16) char g_text[sizeof kText + 48];
LineEntry g_table[kPairs + 1];
LineEntry g_plain[kPairs + 1];

__attribute__((noinline)) void ScanInsideCallback() {
    ++g_result.calls;
    char *const local = g_text + 3;
    __builtin_memcpy(local, kText, sizeof kText);

    g_result.count = CountCrLfPairsSse2(local, sizeof kText - 1);
    LineEntry *const table = g_table;
    LineEntry *const plain = g_plain;
    g_result.filled = FillLineTableSse2(local, sizeof kText - 1, table);
    FillLineTableScalar(local, sizeof kText - 1, plain);
    for (DWORD i = 0; i < kPairs; ++i)
        g_result.tableRight =
            g_result.tableRight && table[i].pStart == plain[i].pStart && table[i].cchLen == plain[i].cchLen;
    g_result.tableRight = g_result.tableRight && LineStartAddress(local, table[0].pStart) == local &&
                          table[0].cchLen == 5 && table[2].cchLen == 0 && table[4].cchLen == 20;

    LineIndex record = RecordWithText(std::string(kText, sizeof kText - 1), 3);
    record.nCommand = LI_INDEX;
    g_result.indexed = LineIndexCommand(&record);
    g_result.lines = record.cCrLfLines + record.cTailLines;
    record.nCommand = LI_RELEASE;
    LineIndexCommand(&record);
}

BOOL CALLBACK CodePageProc(LPSTR) {
    ScanInsideCallback();
    return FALSE;  // once is enough
}

void ExpectScanWorked(const char *where) {
    SCOPED_TRACE(where);
    EXPECT_GE(g_result.calls, 1);
    EXPECT_EQ(g_result.count, kPairs);
    EXPECT_EQ(g_result.filled, kPairs);
    EXPECT_TRUE(g_result.tableRight);
    EXPECT_EQ(g_result.indexed, 1u);
    EXPECT_EQ(g_result.lines, kPairs + 1);
}

}  // namespace

// Calls fn with the stack pointer `misalign` bytes below a 16-byte boundary at
// the call, the way a caller that keeps only 4-byte alignment may leave it.
extern "C" void CallWithStackMisaligned(void (*fn)(), unsigned misalign) __asm__("symbridge_call_misaligned");
__asm__(
    ".text\n"
    ".globl symbridge_call_misaligned\n"
    "symbridge_call_misaligned:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  movl 8(%ebp), %eax\n"
    "  movl 12(%ebp), %ecx\n"
    "  andl $-16, %esp\n"
    "  subl %ecx, %esp\n"
    "  call *%eax\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n");

namespace {

TEST(Sse2CallbackTest, ScanRunsInsideASystemCallback) {
    ASSERT_TRUE(TextkitHasSse2());
    g_result = CallbackResult();
    ASSERT_TRUE(EnumSystemCodePagesA(CodePageProc, CP_INSTALLED));
    ExpectScanWorked("EnumSystemCodePagesA");
}

TEST(Sse2CallbackTest, ScanRunsFromAStackAlignedToFourBytesOnly) {
    for (unsigned misalign : {0u, 4u, 8u, 12u}) {
        g_result = CallbackResult();
        CallWithStackMisaligned(ScanInsideCallback, misalign);
        ExpectScanWorked(("misaligned by " + std::to_string(misalign)).c_str());
    }
}

}  // namespace
