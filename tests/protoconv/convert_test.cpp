// The conversion seen from its callers: what the result tells of each line,
// how the outcome reports failures, and the refusals that keep the inputs
// whole; the dialog's path and the core the command line calls write the
// same bytes. The byte-exact outputs are the golden cases' business.
#include "protoconv/conversion.h"
#include "protoconv/comdat_index.h"
#include "protoconv/listingtext.h"
#include "support/convert_bytes.h"
#include "support/report_capture.h"
#include "support/system_text.h"
#include "support/tempdir.h"
#include "support/text_block.h"

#include <gtest/gtest.h>

#include <filesystem>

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

// The settings the dialog's path converts with in a test: its job routine
// takes none of its own.
ConversionOptions t_dialogSettings;
DWORD ConvertPrototypesAsSet(HWND hOwner, LineIndex *pRecord) {
    return ConvertPrototypesWith(hOwner, pRecord, t_dialogSettings);
}

std::vector<ProtoLine> AllLines(const ConversionResult &result) {
    std::vector<ProtoLine> lines;
    for (const std::vector<ProtoLine> &run : result.lines)
        lines.insert(lines.end(), run.begin(), run.end());
    return lines;
}

std::vector<SeenEvent> SeenOf(const ConversionResult &result) {
    std::vector<SeenEvent> seen;
    for (const ProtoLine &line : AllLines(result))
        seen.push_back({line.nLine, line.name, line.symbol, line.cMatches});
    return seen;
}

std::string OutputOf(const ConversionResult &result) {
    return result.output.Data() != nullptr ? std::string(result.output.Data(), result.output.Size()) : "";
}

class ConvertTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        std::memset(&HeaderLines, 0, sizeof HeaderLines);
    }
    static DWORD Convert(const char *pszInclude, const char *pszListing, const char *pszOutput) {
        std::strcpy(DumpbinName, pszListing);
        std::memset(&HeaderLines, 0, sizeof HeaderLines);
        return RunLineJob(nullptr, pszInclude, &HeaderLines, pszOutput, ConvertPrototypes);
    }
};

TEST_F(ConvertTest, EveryPrototypeLineIsToldWithItsChoiceAndItsRivals) {
    const std::string include = Lines({
        "; header",
        "Scale PROTO C :DWORD, :DWORD",
        "foo PROTO :DWORD",
        "bar PROTO",
        "Total PROTO",
        "Missing PROTO C",
        "not a prototype",
        std::string(1040, 'x') + " PROTO",
        std::string(260, 'n') + " PROTO",
    });
    WriteFileBytes("listing.txt", kListing);
    WriteFileBytes("include.inc", include);
    const ConversionResult result = ConvertBytes(include, kListing);
    EXPECT_EQ(result.outcome, CONVERSION_WRITTEN);
    EXPECT_EQ(result.cPrototypes, 6u);
    EXPECT_EQ(result.cConverted, 3u);
    // The dialog's path writes what the core gave.
    EXPECT_EQ(Convert("include.inc", "listing.txt", "out.txt"), 1u);
    EXPECT_EQ(ReadFileBytes("out.txt"), OutputOf(result));

    const std::vector<SeenEvent> expected = {
        {2, "Scale", "?Scale@@YAHHH@Z", 2},
        {3, "foo", "?foo@@YAXH@Z", 1},
        {4, "bar", "?bar@@YAXVfoo@@@Z", 1},
        {5, "Total", "", 0},  // Acc::Total is a member, not Total
        {6, "Missing", "", 0},
        {9, std::string(260, 'n'), "", 0},  // too long a name: copied
    };
    EXPECT_EQ(SeenOf(result), expected);
}

// Of overloads that fit the prototype's types equally, the first of those
// that fit is called, not one the types rule out that comes before them.
TEST_F(ConvertTest, OverloadsThatFitEquallyGiveTheFirstThatFits) {
    const std::string listing = Lines({
        ComdatLine("double __cdecl Pick(double)", "?Pick@@YANN@Z"),
        ComdatLine("int __cdecl Pick(int)", "?Pick@@YAHH@Z"),
        ComdatLine("long __cdecl Pick(long)", "?Pick@@YAJJ@Z"),
        ComdatLine("short __cdecl Pick(short)", "?Pick@@YAFF@Z"),
    });
    for (ComdatLookupMode mode : {COMDAT_LOOKUP_INDEXED, COMDAT_LOOKUP_LINEAR}) {
        SCOPED_TRACE(mode);
        const ConversionResult result =
            ConvertBytes(Lines({"Pick PROTO C :SDWORD", "Pick PROTO C :DWORD"}), listing, mode);
        const std::vector<SeenEvent> expected = {
            {1, "Pick", "?Pick@@YAHH@Z", 4},  // exact: int and long
            {2, "Pick", "?Pick@@YAHH@Z", 4},  // by size class: int and long
        };
        EXPECT_EQ(SeenOf(result), expected);
        for (const ProtoLine &line : AllLines(result))
            EXPECT_EQ(line.overloadChoice, OVERLOAD_AMBIGUOUS) << line.nLine;
    }
}

TEST_F(ConvertTest, MissingListingWritesNothingAndSaysSo) {
    WriteFileBytes("include.inc", Lines({"foo PROTO :DWORD"}));
    ReportCapture reports;
    EXPECT_EQ(Convert("include.inc", "no-such-listing.txt", "out.txt"), 1u);
    EXPECT_EQ(ReadFileBytes("out.txt"), "");
    // One report, naming the listing with the system's reason.
    ASSERT_EQ(reports.reports().size(), 1u);
    EXPECT_EQ(reports.reports()[0].text, "no-such-listing.txt: " + SystemText(ERROR_FILE_NOT_FOUND));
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
    ASSERT_EQ(reports.reports().size(), 1u);
    EXPECT_EQ(reports.reports()[0].caption, "Symbridge: cannot write the file");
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
        {"?foo@@YAXHH@Z", "foo", 1},  {"?bar@@YAXVfoo@@@Z", "foo", 0},  // same length, another function
        {"?foobar@@YAXXZ", "foo", 0}, {"?get@foo@@QAEHXZ", "foo", 0},
        {"?foo@@YAXHH@Z", "Foo", 0},  {"_clamp", "_clamp", 1},  // not decorated: the name itself
        {"?@@garbage", "garbage", 0}, {"", "foo", 0},
    };
    for (const SymbolNameCase &c : cases) {
        SCOPED_TRACE(std::string(c.symbol) + " vs " + c.name);
        EXPECT_EQ(SymbolHasName(c.symbol, static_cast<DWORD>(std::strlen(c.symbol)), c.name,
                                static_cast<DWORD>(std::strlen(c.name))),
                  c.expected);
    }
}

}  // namespace

namespace {

const char kX86Header[] = "FILE HEADER VALUES\r\n             14C machine (x86)\r\n";
const char kX64Header[] = "FILE HEADER VALUES\r\n            8664 machine (x64)\r\n";

class ConventionFormTest : public TempDirTest {
protected:
    // The output of one conversion of include with listing by the dialog's
    // path, run in the current directory; the core's result in *pResult,
    // whose output must be the same.
    static std::string ConvertText(const std::string &include, const std::string &listing,
                                   ConversionResult *pResult = nullptr,
                                   ComdatLookupMode mode = COMDAT_LOOKUP_INDEXED) {
        WriteFileBytes("in.inc", include);
        WriteFileBytes("in.txt", listing);
        // A run that writes nothing leaves no output behind.
        std::filesystem::remove("out.txt");
        std::strcpy(DumpbinName, "in.txt");
        std::memset(&HeaderLines, 0, sizeof HeaderLines);
        t_dialogSettings = ConversionOptions();
        t_dialogSettings.lookupMode = mode;
        RunLineJob(nullptr, "in.inc", &HeaderLines, "out.txt", ConvertPrototypesAsSet);
        t_dialogSettings = ConversionOptions();
        const std::string written = ReadFileBytes("out.txt");
        ConversionResult result = ConvertBytes(include, listing, mode);
        EXPECT_EQ(OutputOf(result), written);
        if (pResult != nullptr)
            *pResult = std::move(result);
        return written;
    }
};

struct FormCase {
    const char *what;
    const char *header;     // the listing's file header: the machine
    std::string comdat;     // the COMDAT line's undecorated text and symbol
    std::string prototype;  // the include's line
    std::string expected;   // the output
    ProtoForm form;
};


// The forms exactly as the assembler takes them, for each convention.
TEST_F(ConventionFormTest, TheChosenSymbolsConventionDecidesTheLines) {
    const std::vector<FormCase> cases = {
        {"x86 __cdecl", kX86Header, ComdatLine("int __cdecl Add(int,int)", "?Add@@YAHHH@Z"),
         "Add PROTO C :DWORD, :DWORD",
         "\t\t?Add@@YAHHH@Z PROTO SysCall :DWORD, :DWORD\r\n\t\tAdd TEXTEQU <?Add@@YAHHH@Z>\r\n", FORM_SYSCALL},
        {"x86 __stdcall", kX86Header, ComdatLine("int __stdcall Gcd(int,int)", "?Gcd@@YGHHH@Z"),
         "Gcd PROTO C a:DWORD, :QWORD ; c",
         "\t\tGcd PROTO STDCALL a:DWORD, :QWORD ; c\r\n\t\tEXTERNDEF SYSCALL ?Gcd@@YGHHH@Z:NEAR\r\n"
         "\t\tALIAS <_Gcd@12> = <?Gcd@@YGHHH@Z>\r\n",
         FORM_STDCALL_ALIAS},
        {"x86 __stdcall without parameters", kX86Header, ComdatLine("int __stdcall Tick(void)", "?Tick@@YGHXZ"),
         "Tick PROTO",
         "\t\tTick PROTO STDCALL \r\n\t\tEXTERNDEF SYSCALL ?Tick@@YGHXZ:NEAR\r\n\t\tALIAS <_Tick@0> = <?Tick@@YGHXZ>\r\n",
         FORM_STDCALL_ALIAS},
        {"x86 __stdcall returning a __cdecl pointer", kX86Header,
         ComdatLine("int (__cdecl*__stdcall Pick(void))(int)", "?Pick@@YGP6AHH@ZXZ"), "Pick PROTO",
         "\t\tPick PROTO STDCALL \r\n\t\tEXTERNDEF SYSCALL ?Pick@@YGP6AHH@ZXZ:NEAR\r\n"
         "\t\tALIAS <_Pick@0> = <?Pick@@YGP6AHH@ZXZ>\r\n",
         FORM_STDCALL_ALIAS},
        {"x86 __stdcall with VARARG keeps the caller's cleanup", kX86Header,
         ComdatLine("int __stdcall Gcd(int,int)", "?Gcd@@YGHHH@Z"), "Gcd PROTO :DWORD, :VARARG",
         "\t\t?Gcd@@YGHHH@Z PROTO SysCall :DWORD, :VARARG\r\n\t\tGcd TEXTEQU <?Gcd@@YGHHH@Z>\r\n", FORM_SYSCALL},
        {"x86 __fastcall", kX86Header, ComdatLine("int __fastcall Square(int)", "?Square@@YIHH@Z"),
         "Square PROTO FASTCALL :SDWORD",
         "\t\tEXTERNDEF SYSCALL ?Square@@YIHH@Z:NEAR\r\n\t\tSquare TEXTEQU <?Square@@YIHH@Z>\r\n",
         FORM_NEAR_TEXTEQU},
        {"x86 __vectorcall", kX86Header, ComdatLine("double __vectorcall Dot(double)", "?Dot@@YQNN@Z"),
         "Dot PROTO :REAL8", "\t\tEXTERNDEF SYSCALL ?Dot@@YQNN@Z:NEAR\r\n\t\tDot TEXTEQU <?Dot@@YQNN@Z>\r\n",
         FORM_NEAR_TEXTEQU},
        {"x64 __cdecl", kX64Header, ComdatLine("int __cdecl Add(int,int)", "?Add@@YAHHH@Z"),
         "Add PROTO STDCALL :DWORD, :DWORD",
         "\t\t?Add@@YAHHH@Z PROTO :DWORD, :DWORD\r\n\t\tAdd TEXTEQU <?Add@@YAHHH@Z>\r\n", FORM_X64_PROTO},
        {"x64 __cdecl without arguments", kX64Header, ComdatLine("int __cdecl Tick(void)", "?Tick@@YAHXZ"),
         "Tick PROTO C", "\t\t?Tick@@YAHXZ PROTO \r\n\t\tTick TEXTEQU <?Tick@@YAHXZ>\r\n", FORM_X64_PROTO},
        {"x64 __vectorcall", kX64Header, ComdatLine("double __vectorcall Dot(double)", "?Dot@@YQNN@Z"),
         "Dot PROTO :REAL8", "\t\tEXTERNDEF ?Dot@@YQNN@Z:PROC\r\n\t\tDot TEXTEQU <?Dot@@YQNN@Z>\r\n",
         FORM_X64_PROC},
        {"x64 symbol that names __stdcall", kX64Header, ComdatLine("int __stdcall Gcd(int,int)", "?Gcd@@YGHHH@Z"),
         "Gcd PROTO :DWORD, :VARARG", "\t\tEXTERNDEF ?Gcd@@YGHHH@Z:PROC\r\n\t\tGcd TEXTEQU <?Gcd@@YGHHH@Z>\r\n",
         FORM_X64_PROC},
    };
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.what);
        ConversionResult result;
        const std::string out = ConvertText(c.prototype + "\r\n", c.header + c.comdat + "\r\n", &result);
        EXPECT_EQ(out, c.expected);
        const std::vector<ProtoLine> lines = AllLines(result);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].form, c.form);
    }
}

struct BytesCase {
    const char *args;
    DWORD bytes;
    bool vararg;
};

// What the assembler adds up for the _name@N of a STDCALL prototype.
TEST(StdcallArgumentBytes, RoundsEachParameterUpToFourBytes) {
    const std::vector<BytesCase> cases = {
        {"", 0, false},
        {"; returns: eax", 0, false},
        {":BYTE", 4, false},
        {":SBYTE, :WORD, :SWORD, :DWORD, :SDWORD, :REAL4", 24, false},
        {":QWORD", 8, false},
        {":SQWORD, :REAL8, :FWORD", 24, false},
        {":TBYTE", 12, false},
        {":REAL10", 12, false},
        {":OWORD, :XMMWORD", 32, false},
        {":YMMWORD", 32, false},
        {":PTR", 4, false},
        {":PTR QWORD", 4, false},
        {":NEAR PTR BYTE, :NEAR16 PTR, :NEAR32 PTR", 12, false},
        {":FAR16 PTR DWORD", 4, false},
        {":FAR PTR BYTE", 8, false},
        {":FAR32 PTR", 8, false},
        {":HANDLE, :LPCSTR, :HWND", 12, false},
        {"hWnd:HWND, lpText:PTR BYTE, uType:DWORD", 12, false},
        {":qword, :tbyte, :far ptr", 28, false},
        {":DWORD,", 4, false},
        {":DWORD, , :DWORD", 8, false},
        {":DWORD ; :QWORD in a comment", 4, false},
        {":DWORD, :VARARG", 4, true},
    };
    for (const BytesCase &c : cases) {
        SCOPED_TRACE(c.args);
        bool vararg = false;
        EXPECT_EQ(StdcallArgumentBytes(c.args, static_cast<DWORD>(std::strlen(c.args)), &vararg), c.bytes);
        EXPECT_EQ(vararg, c.vararg);
    }
}

struct LineCase {
    const char *what;
    std::string line;
    std::string expected;  // the output for the line
};

// What the rewriter keeps of a prototype line's text, and which lines it
// leaves alone.
TEST_F(ConventionFormTest, PrototypeLinesKeepTheirText) {
    const std::string listing =
        std::string(kX86Header) + ComdatLine("void __cdecl foo(int)", "?foo@@YAXH@Z") + "\r\n";
    const std::string two = "\t\tfoo TEXTEQU <?foo@@YAXH@Z>\r\n";
    const std::vector<LineCase> cases = {
        {"first parameter's name", "foo PROTO C a:SDWORD, b:SDWORD",
         "\t\t?foo@@YAXH@Z PROTO SysCall a:SDWORD, b:SDWORD\r\n" + two},
        {"name after a comma", "foo PROTO C,a:DWORD", "\t\t?foo@@YAXH@Z PROTO SysCall a:DWORD\r\n" + two},
        {"language word before the colon", "foo PROTO C:DWORD", "\t\t?foo@@YAXH@Z PROTO SysCall :DWORD\r\n" + two},
        {"distance word before the colon", "foo PROTO near32:DWORD",
         "\t\t?foo@@YAXH@Z PROTO SysCall :DWORD\r\n" + two},
        {"comment without arguments", "foo PROTO C ; returns",
         "\t\t?foo@@YAXH@Z PROTO SysCall ; returns\r\n" + two},
        {"comment right behind PROTO", "foo PROTO;note", "\t\t?foo@@YAXH@Z PROTO SysCall ;note\r\n" + two},
        {"colon in the comment", "foo PROTO ; a:DWORD", "\t\t?foo@@YAXH@Z PROTO SysCall ; a:DWORD\r\n" + two},
        {"PROTO only in the comment", "foo dd 0 ; PROTO", "foo dd 0 ; PROTO\r\n"},
        {"PROTO only in a later comment", "foo TEXTEQU <Fill> ; was PROTO", "foo TEXTEQU <Fill> ; was PROTO\r\n"},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ConvertText(c.line + "\r\n", listing), c.expected);
    }
}

struct SkipCase {
    const char *what;
    std::vector<std::string> comdats;  // in listing order
    const char *chosen;                // null: the line is copied
    DWORD cMatches;
    DWORD fPassed;
};

// Only a C++ function with a decorated name the assembler takes is used;
// the lookup goes on past everything else.
TEST_F(ConventionFormTest, OnlyUsableFunctionsAreMatched) {
    const std::string at247 = "?f@@YAXU" + std::string(247 - 12, 'T') + "@@@Z";
    const std::string at248 = "?f@@YAXU" + std::string(248 - 12, 'T') + "@@@Z";
    ASSERT_EQ(at247.size(), 247u);
    const std::vector<SkipCase> cases = {
        {"data, then the function",
         {ComdatLine("int f", "?f@@3HA"), ComdatLine("int __cdecl f(int)", "?f@@YAHH@Z")},
         "?f@@YAHH@Z",
         1,
         PASSED_DATA},
        {"a pointer to a function is data",
         {ComdatLine("int (__cdecl*f)(int)", "?f@@3P6AHH@ZA")},
         nullptr,
         0,
         PASSED_DATA},
        {"a function's local static is data",
         {ComdatLine("int `int __cdecl g(void)'::`2'::f", "?f@?1??g@@YAHXZ@4HA")},
         nullptr,
         0,
         0},
        {"a C symbol, then the C++ function",
         {"         COMDAT; sym= (f)", ComdatLine("int __cdecl f(int)", "?f@@YAHH@Z")},
         "?f@@YAHH@Z",
         1,
         PASSED_C_SYMBOL},
        {"248 characters, then a shorter one",
         {ComdatLine("void __cdecl f(struct T)", at248), ComdatLine("int __cdecl f(int)", "?f@@YAHH@Z")},
         "?f@@YAHH@Z",
         2,
         PASSED_TOO_LONG},
        {"247 characters are used", {ComdatLine("void __cdecl f(struct T)", at247)}, at247.c_str(), 1, 0},
        {"one inline function in two members, one overload",
         {ComdatLine("int __cdecl f(int)", "?f@@YAHH@Z"), ComdatLine("int __cdecl f(int)", "?f@@YAHH@Z"),
          ComdatLine("int __cdecl f(double)", "?f@@YAHN@Z"), ComdatLine("int f", "?f@@3HA")},
         "?f@@YAHH@Z",
         2,
         PASSED_DATA},
    };
    for (const ComdatLookupMode mode : {COMDAT_LOOKUP_INDEXED, COMDAT_LOOKUP_LINEAR}) {
        for (const SkipCase &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (mode == COMDAT_LOOKUP_LINEAR ? " (linear)" : " (indexed)"));
            std::string listing = kX86Header;
            for (const std::string &line : c.comdats)
                listing += line + "\r\n";
            ConversionResult result;
            const std::string out = ConvertText("f PROTO C :DWORD\r\n", listing, &result, mode);
            const std::vector<ProtoLine> lines = AllLines(result);
            ASSERT_EQ(lines.size(), 1u);
            if (c.chosen == nullptr)
                EXPECT_EQ(out, "f PROTO C :DWORD\r\n");
            else
                EXPECT_EQ(out, "\t\t" + std::string(c.chosen) + " PROTO SysCall :DWORD\r\n\t\tf TEXTEQU <" +
                                   c.chosen + ">\r\n");
            EXPECT_EQ(lines[0].cMatches, c.cMatches);
            EXPECT_EQ(lines[0].fPassed, c.fPassed);
        }
    }
}

TEST_F(ConventionFormTest, MachineIsTheFirstFileHeadersAndUtf16IncludesAreRefused) {
    struct Case {
        const char *what;
        std::string listing;
        ListingMachine machine;
        DWORD value, nLine, other, nOther;
    };
    const std::string comdat = ComdatLine("int __cdecl f(int)", "?f@@YAHH@Z") + "\r\n";
    const std::vector<Case> cases = {
        {"none", comdat, MACHINE_X86, 0, 0, 0, 0},
        {"i386", "Dump\r\nFILE HEADER VALUES\r\n             14C machine (i386)\r\n" + comdat, MACHINE_X86, 0x14C,
         3, 0, 0},
        {"an import member's line is no file header",
         "  Machine      : 8664 (x64)\r\nFILE HEADER VALUES\r\n     14C machine (x86)\r\n" + comdat, MACHINE_X86,
         0x14C, 3, 0, 0},
        {"x64, then x86", std::string(kX64Header) + comdat + kX86Header, MACHINE_X64, 0x8664, 2, 0x14C, 5},
        {"ARM64 is not x64", "           AA64 machine (ARM64)\r\n" + comdat, MACHINE_X86, 0xAA64, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ConversionResult result;
        ConvertText("f PROTO\r\n", c.listing, &result);
        const ListingFacts &facts = result.facts;
        EXPECT_EQ(facts.machine, c.machine);
        EXPECT_EQ(facts.machineValue, c.value);
        EXPECT_EQ(facts.nMachineLine, c.nLine);
        EXPECT_EQ(facts.otherMachineValue, c.other);
        EXPECT_EQ(facts.nOtherMachineLine, c.nOther);
        EXPECT_TRUE(facts.hasComdat);
    }

    for (const std::string &mark : {std::string("\xFF\xFE"), std::string("\xFE\xFF")}) {
        ReportCapture reports;
        ConversionResult result;
        EXPECT_EQ(ConvertText(mark + "f PROTO\r\n", std::string(kX86Header) + comdat, &result), "");
        EXPECT_EQ(result.outcome, CONVERSION_UTF16_INCLUDE);
        EXPECT_EQ(FileStartsWithUtf16Mark("in.inc"), 1u);
    }
    EXPECT_EQ(FileStartsWithUtf16Mark("in.txt"), 0u);
    EXPECT_EQ(FileStartsWithUtf16Mark("no-such-file"), 0u);
}

TEST_F(ConvertTest, BytesAreConvertedWithoutOpeningAnyFile) {
    // No file of either name exists: whatever is converted comes from the
    // bytes given, never from a second read that could differ; nothing of
    // one conversion is left for the next.
    std::strcpy(DumpbinName, "no-such-listing.txt");
    const std::string include = Lines({"; kept", "foo PROTO C :DWORD", "baz PROTO"});
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const ConversionResult result = ConvertBytes(include, kListing);
        EXPECT_EQ(result.outcome, CONVERSION_WRITTEN);
        EXPECT_EQ(OutputOf(result),
                  "; kept\r\n\t\t?foo@@YAXH@Z PROTO SysCall :DWORD\r\n\t\tfoo TEXTEQU "
                  "<?foo@@YAXH@Z>\r\nbaz PROTO\r\n");
        EXPECT_EQ(SeenOf(result).size(), 2u);
    }
    EXPECT_EQ(DumpbinLines.pText, nullptr);
    EXPECT_EQ(OutputText.pData, nullptr);
}

}  // namespace
