// The padded block every text is read into, and the one reader of text
// files, over both kinds of open file it reads: a stdio stream (the command
// line) and a handle (the dialog's loader).
#include "support/change_file.h"
#include "support/cut_file.h"
#include "support/tempdir.h"
#include "support/text_block.h"
#include "support/worker_limit.h"
#include "textkit/textblock.h"
#include "textkit/textread.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// A block the system gives with every byte set, so that only what the owner
// clears reads as zero.
TEST(PaddedTextBlockTest, TextsOfEverySizeGetTheirZeroBytesInADirtyBlock) {
    for (size_t cb : {size_t(0), size_t(1), size_t(14), size_t(15), size_t(16), size_t(17), size_t(1000)}) {
        SCOPED_TRACE(cb);
        const std::string bytes = BytesTellingTheirOffsets(cb);
        PaddedTextBlock block;
        ASSERT_TRUE(block.Allocate(cb, false));
        std::memset(block.Text(), 'x', GlobalSize(block.Block().hMem));
        if (cb != 0)
            std::memcpy(block.Text(), bytes.data(), cb);
        block.SetText(cb);
        EXPECT_TRUE(HoldsWithZerosBehind(block.Block(), bytes));
    }
}

TEST(PaddedTextBlockTest, GrowKeepsTheTextAndReleaseHandsTheBlockOver) {
    const std::string bytes = BytesTellingTheirOffsets(5000);
    PaddedTextBlock block;
    ASSERT_TRUE(block.Allocate(100, false));
    std::memcpy(block.Text(), bytes.data(), 100);
    ASSERT_TRUE(block.Grow(bytes.size(), 100));
    std::memcpy(block.Text() + 100, bytes.data() + 100, bytes.size() - 100);
    block.SetText(bytes.size());
    PaddedTextBlock moved(std::move(block));
    EXPECT_EQ(block.Block().hMem, nullptr);
    TextBlock handed = moved.Release();
    EXPECT_EQ(moved.Block().hMem, nullptr);
    EXPECT_TRUE(HoldsWithZerosBehind(handed, bytes));
    // Still the taker's: freeing it once is no double free.
    FreeTextBlock(&handed);
    EXPECT_EQ(handed.hMem, nullptr);
    EXPECT_EQ(handed.pText, nullptr);
}

TEST(PaddedTextBlockTest, ATextWhoseBlockWouldPass4GiBGetsNone) {
    PaddedTextBlock block;
    BlockFailure why = BlockFailure::None;
    EXPECT_FALSE(block.Allocate(0xFFFFFFFFu - 16, true, &why));
    EXPECT_EQ(why, BlockFailure::TooLarge);
    EXPECT_EQ(block.Block().hMem, nullptr);
}

enum class SourceKind { Stream, Handle };

// An open file of either kind, shared for writes so that the tests can
// change it while it is open.
class OpenFile {
public:
    OpenFile(SourceKind kind, const char *name) {
        if (kind == SourceKind::Stream) {
            f_ = std::fopen(name, "rb");
            if (f_ != nullptr) {
                std::setvbuf(f_, nullptr, _IONBF, 0);
                source_ = std::make_unique<StreamSource>(f_);
            }
        } else {
            h_ = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h_ != INVALID_HANDLE_VALUE)
                source_ = std::make_unique<HandleSource>(h_);
        }
    }
    ~OpenFile() {
        if (f_ != nullptr)
            std::fclose(f_);
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    ReadSource *Source() const { return source_.get(); }

private:
    std::FILE *f_ = nullptr;
    HANDLE h_ = INVALID_HANDLE_VALUE;
    std::unique_ptr<ReadSource> source_;
};

struct ChangeCase {
    FileChange change;
    bool atCheck;  // at the check hook, else right after the open
    ReadFailure::Kind want;
};

FileChange g_changeAtCheck = FileChange::None;
void ChangeAtCheck(const char *pszName) { ApplyFileChange(pszName, g_changeAtCheck); }

struct HookScope {
    HookScope() { SetLoadCheckHookForTests(ChangeAtCheck); }
    ~HookScope() {
        SetLoadCheckHookForTests(nullptr);
        g_changeAtCheck = FileChange::None;
    }
};

class TextReaderTest : public TempDirTest, public ::testing::WithParamInterface<SourceKind> {};

// A file read whole equals the file, small and large (read in parts), with
// and without a head already read from it; a file changed before or during
// the read gives no text but the failure that says how, the same for a
// stream and a handle.
TEST_P(TextReaderTest, ReadsAFileWholeOrTellsHowItChanged) {
    constexpr size_t kMiB = size_t(1) << 20;
    WorkerLimitScope threads(4);
    HookScope hook;
    const ChangeCase cases[] = {
        {FileChange::None, false, ReadFailure::None},
        {FileChange::GrownByOne, false, ReadFailure::Grew},
        {FileChange::CutByOne, false, ReadFailure::Shrank},
        {FileChange::RewrittenInPlace, true, ReadFailure::Changed},
        {FileChange::GrownByOne, true, ReadFailure::Changed},
        {FileChange::CutByOne, true, ReadFailure::Changed},
    };
    for (size_t size : {size_t(100), 9 * kMiB + 13}) {
        for (size_t cbHead : {size_t(0), size_t(64)}) {
            for (const ChangeCase &c : cases) {
                SCOPED_TRACE(testing::Message() << size << " bytes, head " << cbHead << ", "
                                                << FileChangeName(c.change) << (c.atCheck ? " at the check" : ""));
                const std::string bytes = BytesTellingTheirOffsets(size);
                WriteFileBytes("data.bin", bytes);
                OpenFile file(GetParam(), "data.bin");
                ASSERT_NE(file.Source(), nullptr);
                TextReader reader;
                ReadFailure failure;
                ASSERT_TRUE(reader.Open(file.Source(), true, "data.bin", &failure));
                EXPECT_EQ(reader.ListedSize(), size);
                char head[64];
                size_t n = 0;
                ASSERT_TRUE(reader.ReadNext(head, cbHead, &n, &failure));
                ASSERT_EQ(n, cbHead);
                if (!c.atCheck) {
                    ASSERT_TRUE(ApplyFileChange("data.bin", c.change));
                }
                g_changeAtCheck = c.atCheck ? c.change : FileChange::None;
                PaddedTextBlock block;
                const bool read = reader.ReadWhole(head, cbHead, false, &block, &failure);
                if (c.want == ReadFailure::None) {
                    ASSERT_TRUE(read) << failure.kind;
                    EXPECT_TRUE(HoldsWithZerosBehind(block.Block(), bytes));
                    continue;
                }
                EXPECT_FALSE(read);
                EXPECT_EQ(failure.kind, c.want);
                if (c.want == ReadFailure::Shrank) {
                    EXPECT_EQ(failure.cbRead, size - 1);
                    EXPECT_EQ(failure.cbListed, size);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, TextReaderTest, ::testing::Values(SourceKind::Stream, SourceKind::Handle),
                         [](const ::testing::TestParamInfo<SourceKind> &info) {
                             return info.param == SourceKind::Stream ? "Stream" : "Handle";
                         });


// A pipe tells no size: it is read from where it stands to its end, its
// block grown as the bytes come (past the first block's 1 MiB, twice), and
// no check of a stamp applies.
TEST(TextReaderPipeTest, ReadsAPipeToItsEnd) {
    const std::string bytes = BytesTellingTheirOffsets((size_t(5) << 19) + 7);
    int fds[2];
#ifdef _WIN32
    ASSERT_EQ(_pipe(fds, 1 << 16, _O_BINARY), 0);
#else
    ASSERT_EQ(pipe(fds), 0);
#endif
    std::thread writer([&] {
        size_t done = 0;
        while (done < bytes.size()) {
            const auto n = write(fds[1], bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
    });
    std::FILE *f = fdopen(fds[0], "rb");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    StreamSource source(f);
    TextReader reader;
    ReadFailure failure;
    PaddedTextBlock block;
    EXPECT_TRUE(reader.Open(&source, false, "pipe", &failure));
    EXPECT_TRUE(reader.ReadWhole("", 0, false, &block, &failure)) << failure.kind;
    writer.join();
    std::fclose(f);
    EXPECT_TRUE(HoldsWithZerosBehind(block.Block(), bytes));
}

}  // namespace
