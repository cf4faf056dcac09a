// The conversion seen from its callers: what the observer is told, how the
// outcome reports failures, and the refusals that keep the inputs whole.
// The byte-exact outputs are the golden cases' business.
#include "protoconv/protoconv.h"
#include "support/report_capture.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Lines(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line + "\r\n";
    return text;
}

std::string ComdatLine(const std::string &undecorated, const std::string &decorated) {
    return "         COMDAT; sym= \"" + undecorated + "\" (" + decorated + ")";
}

const std::string kListing = Lines({
    "SECTION HEADER #1",
    "60501020 flags",
    ComdatLine("int __cdecl Scale(int,int)", "?Scale@@YAHHH@Z"),
    "SECTION HEADER #2",
    "60501020 flags",
    ComdatLine("double __cdecl Scale(double,double)", "?Scale@@YANNN@Z"),
    "SECTION HEADER #3",
    "60501020 flags",
    ComdatLine("void __cdecl bar(class foo)", "?bar@@YAXVfoo@@@Z"),
    ComdatLine("void __cdecl foo(int)", "?foo@@YAXH@Z"),
    ComdatLine("public: int __thiscall Acc::Total(void) const", "?Total@Acc@@QBEHXZ"),
});

struct SeenEvent {
    DWORD nLine;
    std::string name;
    std::string decorated;  // empty: not found
    DWORD cMatches;
    bool operator==(const SeenEvent &o) const {
        return nLine == o.nLine && name == o.name && decorated == o.decorated && cMatches == o.cMatches;
    }
};

std::ostream &operator<<(std::ostream &os, const SeenEvent &e) {
    return os << "{" << e.nLine << ", " << e.name << ", '" << e.decorated << "', " << e.cMatches << "}";
}

void Collect(void *pContext, const ProtoLineEvent *pEvent) {
    static_cast<std::vector<SeenEvent> *>(pContext)->push_back(
        {pEvent->nLine, pEvent->pszName, pEvent->pszDecorated ? pEvent->pszDecorated : "", pEvent->cMatches});
}

class ConvertTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        std::memset(&HeaderLines, 0, sizeof HeaderLines);
    }
    void TearDown() override {
        SetProtoLineObserver(nullptr, nullptr);
        TempDirTest::TearDown();
    }
    static DWORD Convert(const char *pszInclude, const char *pszListing, const char *pszOutput) {
        std::strcpy(DumpbinName, pszListing);
        std::memset(&HeaderLines, 0, sizeof HeaderLines);
        return RunLineJob(nullptr, pszInclude, &HeaderLines, pszOutput, ConvertPrototypes);
    }
};

TEST_F(ConvertTest, ObserverSeesEveryPrototypeLineWithItsChoiceAndItsRivals) {
    WriteFileBytes("listing.txt", kListing);
    WriteFileBytes("include.inc", Lines({
                                      "; header",
                                      "Scale PROTO C :DWORD, :DWORD",
                                      "foo PROTO :DWORD",
                                      "bar PROTO",
                                      "Total PROTO",
                                      "Missing PROTO C",
                                      "not a prototype",
                                      std::string(1040, 'x') + " PROTO",
                                      std::string(260, 'n') + " PROTO",
                                  }));
    std::vector<SeenEvent> seen;
    SetProtoLineObserver(&Collect, &seen);
    EXPECT_EQ(Convert("include.inc", "listing.txt", "out.txt"), 1u);
    EXPECT_EQ(LastConversionOutcome(), CONVERSION_WRITTEN);

    const std::vector<SeenEvent> expected = {
        {2, "Scale", "?Scale@@YAHHH@Z", 2},
        {3, "foo", "?foo@@YAXH@Z", 1},
        {4, "bar", "?bar@@YAXVfoo@@@Z", 1},
        {5, "Total", "", 0},  // Acc::Total is a member, not Total
        {6, "Missing", "", 0},
        {9, std::string(260, 'n'), "", 0},  // too long a name: copied
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(ConvertTest, MissingListingWritesNothingAndSaysSo) {
    WriteFileBytes("include.inc", Lines({"foo PROTO :DWORD"}));
    ReportCapture reports;
    EXPECT_EQ(Convert("include.inc", "no-such-listing.txt", "out.txt"), 1u);
    EXPECT_EQ(LastConversionOutcome(), CONVERSION_NO_LISTING);
    EXPECT_EQ(ReadFileBytes("out.txt"), "");
    ASSERT_EQ(reports.reports().size(), 1u);
    EXPECT_EQ(reports.reports()[0].caption, "SetTestFichier");
}

TEST_F(ConvertTest, FailedFinalWriteIsReported) {
    const std::string include = Lines({"foo PROTO :DWORD", "; rest"});
    WriteFileBytes("include.inc", include);
    WriteFileBytes("listing.txt", kListing);
    WriteFileBytes("readonly.txt", "");
    std::strcpy(DumpbinName, "listing.txt");

    // The job's record, with an output handle that cannot be written.
    TextBlock block = {};
    ASSERT_EQ(LoadFileToMemory("include.inc", &block), 1u);
    LineIndex record = {};
    record.hMem = block.hMem;
    record.pText = block.pText;
    record.cbText = block.cbText;
    record.nCommand = LI_INDEX;
    ASSERT_EQ(LineIndexCommand(&record), 1u);
    record.nLine = 1;
    record.nCommand = LI_SELECT;
    record.hOutFile = OpenExistingForRead("readonly.txt");
    ASSERT_NE(record.hOutFile, INVALID_HANDLE_VALUE);

    ReportCapture reports;
    ConvertPrototypes(nullptr, &record);
    EXPECT_EQ(LastConversionOutcome(), CONVERSION_WRITE_FAILED);
    ASSERT_EQ(reports.reports().size(), 1u);
    EXPECT_EQ(reports.reports()[0].caption, "ConvertPrototypes WriteFile");
    EXPECT_FALSE(reports.reports()[0].text.empty());
    // The record was released, which closed the handle.
    EXPECT_EQ(record.hOutFile, nullptr);
    EXPECT_EQ(ReadFileBytes("include.inc"), include);
}

TEST_F(ConvertTest, OutputThatIsTheIncludeFileIsRefused) {
    const std::string include = Lines({"foo PROTO :DWORD", "bar PROTO"});
    WriteFileBytes("listing.txt", kListing);
    std::filesystem::create_directory("sub");
    const std::vector<const char *> spellings = {"include.inc", "./include.inc", "sub/../include.inc"};
    for (const char *output : spellings) {
        SCOPED_TRACE(output);
        WriteFileBytes("include.inc", include);
        EXPECT_EQ(Convert("include.inc", "listing.txt", output), 0u);
        EXPECT_EQ(ReadFileBytes("include.inc"), include);
    }
}

struct ComdatLineCase {
    std::string line;
    const char *name;
    const char *symbol;  // null: the line is no candidate
};

TEST(ComdatLineSymbol, FindsTheSymbolInsideTheLastParentheses) {
    const std::vector<ComdatLineCase> cases = {
        {ComdatLine("void __cdecl foo(int)", "?foo@@YAXH@Z"), "foo", "?foo@@YAXH@Z"},
        {"\tCOMDAT; sym= \"void __cdecl foo(int)\" (?foo@@YAXH@Z)", "foo", "?foo@@YAXH@Z"},
        {" COMDAT; (?foo@@YAXH@Z", "foo", "?foo@@YAXH@Z"},  // no ")": up to the end
        {ComdatLine("void __cdecl foo(int)", "?foo@@YAXH@Z") + "\r\n", "foo", "?foo@@YAXH@Z"},
        {ComdatLine("void __cdecl foo(int)", "?bar@@YAXH@Z"), "foo", nullptr},  // foo only before "("
        {ComdatLine("void __cdecl foo(int)", "?foo@@YAXH@Z"), "Foo", nullptr},
        {"COMDAT; sym= \"f\" (?foo@@YAXH@Z)", "foo", nullptr},
        {"         comdat; sym= \"f\" (?foo@@YAXH@Z)", "foo", nullptr},
        {"         Code COMDAT; (?foo@@YAXH@Z)", "foo", nullptr},
        {"         COMDAT; sym= foo", "foo", nullptr},
        {"  C", "C", nullptr},
        {"         COMDAT; sym= \"" + std::string(1040, 'p') + "\" (?foo@@YAXH@Z)", "foo", nullptr},
    };
    for (const ComdatLineCase &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        // The line as it sits in a loaded text: its CR LF or zero bytes behind it.
        std::string text = c.line + std::string(32, '\0');
        DWORD cch = static_cast<DWORD>(c.line.size());
        if (c.line.size() >= 2 && c.line.compare(c.line.size() - 2, 2, "\r\n") == 0)
            cch -= 2;
        const TextSpan span = ComdatLineSymbol(text.data(), cch, c.name);
        if (c.symbol == nullptr) {
            EXPECT_EQ(span.pText, nullptr);
        } else {
            ASSERT_NE(span.pText, nullptr);
            EXPECT_EQ(std::string(span.pText, span.cchText), c.symbol);
        }
    }
}

struct SymbolNameCase {
    const char *symbol;
    const char *name;
    DWORD expected;
};

TEST(SymbolHasName, ComparesTheNameOnlyUndecorationWithTheName) {
    const std::vector<SymbolNameCase> cases = {
        {"?foo@@YAXHH@Z", "foo", 1},
        {"?bar@@YAXVfoo@@@Z", "foo", 0},  // same length, another function
        {"?foobar@@YAXXZ", "foo", 0},
        {"?get@foo@@QAEHXZ", "foo", 0},
        {"?foo@@YAXHH@Z", "Foo", 0},
        {"_clamp", "_clamp", 1},  // not decorated: the name itself
        {"?@@garbage", "garbage", 0},
        {"", "foo", 0},
    };
    for (const SymbolNameCase &c : cases) {
        SCOPED_TRACE(std::string(c.symbol) + " vs " + c.name);
        EXPECT_EQ(SymbolHasName(c.symbol, static_cast<DWORD>(std::strlen(c.symbol)), c.name,
                                static_cast<DWORD>(std::strlen(c.name))),
                  c.expected);
    }
}

} // namespace

namespace {

// A text in a movable block with the zero bytes the toolkit expects behind
// it, as a front end that read it itself hands it over.
TextBlock BlockOf(const std::string &text) {
    const SIZE_T cbBlock = static_cast<SIZE_T>((text.size() + 33) & ~size_t(15));
    HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cbBlock);
    char *p = static_cast<char *>(GlobalLock(hMem));
    std::memcpy(p, text.data(), text.size());
    return TextBlock{hMem, p, static_cast<DWORD>(text.size())};
}

TEST_F(ConvertTest, HandedOverBytesAreConvertedWithoutOpeningAnyFile) {
    // No file of either name exists: whatever is converted comes from the
    // bytes handed over, never from a second read that could differ.
    std::strcpy(DumpbinName, "no-such-listing.txt");
    const std::string include = Lines({"; kept", "foo PROTO C :DWORD", "baz PROTO"});
    std::vector<SeenEvent> seen;
    SetProtoLineObserver(&Collect, &seen);
    MemHeapBlock output = {nullptr, nullptr, 0, 0};
    const TextBlock listingBlock = BlockOf(kListing);
    HandOverListing(&listingBlock);
    KeepConversionOutput(&output);
    const TextBlock includeBlock = BlockOf(include);
    EXPECT_EQ(RunLineJobOnText(nullptr, "no-such.inc", &includeBlock, &HeaderLines, ConvertPrototypes), 1u);
    KeepConversionOutput(nullptr);
    EXPECT_EQ(LastConversionOutcome(), CONVERSION_WRITTEN);
    ASSERT_NE(output.pData, nullptr);
    EXPECT_EQ(std::string(output.pData, output.cbData),
              "; kept\r\n\t\t?foo@@YAXH@Z PROTO SysCall :DWORD\r\n\t\tfoo TEXTEQU <?foo@@YAXH@Z>\r\nbaz PROTO\r\n");
    WriteToMemHeap(&output, nullptr, 0);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(HeaderLines.pText, nullptr);  // released with the conversion
}

}  // namespace
