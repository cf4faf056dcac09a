// Golden cases of the conversion: each folder under golden/ holds an include
// file, a listing and the exact bytes the conversion must produce. The same
// expected bytes serve the native and the Windows build, so passing both
// means their outputs are byte-identical.
//
// SYMBRIDGE_UPDATE_GOLDEN=1 rewrites every expected.out from the current
// conversion instead of comparing; review the difference before committing.
#include "protoconv/conversion.h"
#include "protoconv/protoconv.h"
#include "protoconv/warnings.h"
#include "support/report_capture.h"
#include "support/printable.h"
#include "support/tempdir.h"
#include "support/text_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path GoldenRoot() { return fs::path(SYMBRIDGE_SOURCE_DIR) / "tests" / "protoconv" / "golden"; }

std::vector<std::string> GoldenCases() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(GoldenRoot(), ec))
        if (entry.is_directory())
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool UpdateMode() {
    const char *value = std::getenv("SYMBRIDGE_UPDATE_GOLDEN");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string FirstDifference(const std::string &expected, const std::string &actual) {
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i])
        ++i;
    const size_t from = i > 40 ? i - 40 : 0;
    return "first difference at byte " + std::to_string(i) + "\n  expected: ..." +
           Printable(expected.substr(from, 100)) + "\n  actual:   ..." + Printable(actual.substr(from, 100));
}

// One test per folder, named after it, so that a failing case shows by its
// own name and the others still run.
class GoldenTest : public TempDirTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        source_ = GoldenRoot() / GetParam();
        include_ = ReadFileBytes(source_ / "include.inc");
        listing_ = ReadFileBytes(source_ / "listing.txt");
    }

    // Converts the case's inputs, copied into the test's folder, as the
    // dialog's job does: into out.txt, with its reports in reports_.
    void RunDialogJob() {
        WriteFileBytes("include.inc", include_);
        WriteFileBytes("listing.txt", listing_);
        std::strcpy(DumpbinName, "listing.txt");
        std::memset(&HeaderLines, 0, sizeof HeaderLines);
        RunLineJob(nullptr, "include.inc", &HeaderLines, "out.txt", ConvertPrototypes);
    }

    fs::path source_;
    std::string include_;
    std::string listing_;
    ReportCapture reports_;
};

// A lost or moved golden folder would otherwise leave nothing to compare.
TEST(GoldenCasesTest, AreFound) {
    EXPECT_GE(GoldenCases().size(), 10u) << "golden cases not found under " << GoldenRoot();
}

TEST_P(GoldenTest, GivesItsExpectedBytes) {
    RunDialogJob();
    // The only report is the job's word on an include without lines, or
    // one whose last line is lost.
    char problem[kProblemTextSize];
    const bool refused = TextLinesProblem(include_.data(), include_.size(), problem, sizeof problem) != 0;
    if (refused) {
        ASSERT_EQ(reports_.reports().size(), 1u);
        EXPECT_EQ(reports_.reports()[0].caption, "Symbridge: cannot read the lines of include.inc");
        EXPECT_EQ(reports_.reports()[0].text, std::string("include.inc: ") + problem);
    } else {
        EXPECT_TRUE(reports_.reports().empty()) << reports_.reports().front().caption;
    }

    // A job that fails leaves no output at all: its expected bytes are none.
    if (refused) {
        EXPECT_FALSE(fs::exists("out.txt"));
    }
    const std::string actual = fs::exists("out.txt") ? ReadFileBytes("out.txt") : std::string();
    // The inputs are read, never written.
    EXPECT_EQ(ReadFileBytes("include.inc"), include_);
    EXPECT_EQ(ReadFileBytes("listing.txt"), listing_);

    if (UpdateMode()) {
        WriteFileBytes(source_ / "expected.out", actual);
        return;
    }
    ASSERT_TRUE(fs::exists(source_ / "expected.out"))
        << "no expected.out: run with SYMBRIDGE_UPDATE_GOLDEN=1 and review it";
    const std::string expected = ReadFileBytes(source_ / "expected.out");
    EXPECT_TRUE(actual == expected) << FirstDifference(expected, actual);
}

// Each diagnostic whole, kind included, as one comparable line.
std::vector<std::string> Said(const std::vector<Diagnostic> &found) {
    std::vector<std::string> lines;
    for (const Diagnostic &d : found)
        lines.push_back(std::to_string(static_cast<int>(d.kind)) +
                        (d.file == DiagnosticFile::kListing ? " listing:" : " include:") +
                        std::to_string(d.nLine) + ": " + d.message);
    return lines;
}

// The dialog keeps only the lines that may be at risk: its risks are still
// every risk the command line warns of, and no note.
TEST_P(GoldenTest, DialogShowsTheRisksTheCommandLineWarnsOf) {
    char problem[kProblemTextSize];
    if (TextLinesProblem(include_.data(), include_.size(), problem, sizeof problem) != 0)
        GTEST_SKIP() << "an include the job refuses";
    RunDialogJob();
    const std::vector<std::string> shown = Said(LastConversionRisks());

    ConversionOptions options;
    options.describeLines = true;
    options.keepAllLines = true;
    TextBlock listingBlock = BlockWithText(listing_);
    ConversionError error;
    SymbolSource symbols;
    ASSERT_TRUE(ReadSymbolSourceOfBlock(&listingBlock, &symbols, &error)) << error.problem;
    const ConversionResult all = ConvertIncludeText(BlockWithText(include_), std::move(symbols), options);
    std::vector<Diagnostic> risks;
    for (const Diagnostic &d : ConversionDiagnostics(LinesOf(all), all.facts, true))
        if (SeverityOf(d.kind) == DiagnosticSeverity::kRisk)
            risks.push_back(d);
    EXPECT_EQ(shown, Said(risks));
}

// A test name takes letters, digits and underscores only.
std::string TestNameOf(const ::testing::TestParamInfo<std::string> &info) {
    std::string name = info.param;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenTest, ::testing::ValuesIn(GoldenCases()), TestNameOf);

}  // namespace
