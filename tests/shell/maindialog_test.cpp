// The main dialog's procedure, driven message by message through the POSIX
// layer's dialog made from the program's own template.
#include "shell_test_util.h"
#include "support/system_text.h"

#include <filesystem>
#include <ostream>

namespace fs = std::filesystem;

namespace {

constexpr char kRefusalCaption[] = "Nom de Fichier Incorrecte";

struct RefusalCase {
    const char *label;
    std::string header;   // typed into IDC_HEADERFILE
    std::string listing;  // typed into IDC_DUMPBINFILE
    std::string message;  // the box's text
    bool headerCleared;   // HeaderName all zero afterwards
    bool listingCleared;  // DumpbinName all zero afterwards
};

// Test logs name the case, not its bytes.
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.label; }

class RefusalTest : public MainDialogTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ShowsOneBoxAndKeepsTheDialogOpen) {
    const RefusalCase &c = GetParam();
    WriteFileBytes("tiny.inc", kTinyHeader);
    WriteFileBytes("mylib.dump.txt", kTinyListing);
    // An include file whose name is the output name the listing "x.dump" gives.
    WriteFileBytes("Tool_x.txt", kTinyHeader);
    WriteFileBytes("x.dump", kTinyListing);
    fs::create_directory("sub");

    Type(IDC_HEADERFILE, c.header);
    Type(IDC_DUMPBINFILE, c.listing);
    EXPECT_EQ(Click(IDC_CREATE), 0);

    const std::vector<ShownBox> boxes = ShownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    const ShownBox &box = boxes[0];
    EXPECT_EQ(box.caption, kRefusalCaption);
    EXPECT_EQ(box.text, c.message);
    EXPECT_EQ(box.type, MB_OK);
    EXPECT_EQ(box.owner, nullptr);

    EXPECT_FALSE(Closed());
    // What the user typed stays; only the internal copies go.
    EXPECT_EQ(TextOf(IDC_HEADERFILE), c.header);
    EXPECT_EQ(TextOf(IDC_DUMPBINFILE), c.listing);
    if (c.headerCleared) {
        EXPECT_TRUE(AllZero(HeaderName, kHeaderNameSize));
    }
    if (c.listingCleared) {
        EXPECT_TRUE(AllZero(DumpbinName, kDumpbinNameSize));
    }
    // No conversion was started, so nothing is to be shown afterwards.
    EXPECT_TRUE(AllZero(OutputName, kOutputNameSize));
    EXPECT_EQ(Viewer(), "notepad.exe ");
    EXPECT_EQ(ReadFileBytes("tiny.inc"), kTinyHeader);
    EXPECT_EQ(ReadFileBytes("Tool_x.txt"), kTinyHeader);
    EXPECT_FALSE(fs::exists("Tool_mylib.txt"));
}

const std::string k260(260, 'n');
// A listing whose name part is too long for OutputName once "Tool_" and
// ".txt" are added, but whose name fits the edit control and DumpbinName.
const std::string kLongPart(253, 'p');

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        RefusalCase{"HeaderEmpty", "", "mylib.dump.txt", "", false, false},
        RefusalCase{"HeaderBlank", " \t  ", "mylib.dump.txt", "", false, false},
        RefusalCase{"HeaderMissing", "  missing.inc\t", "mylib.dump.txt", "missing.inc", true, false},
        // 261 characters fit the control, but only 260 are read back.
        RefusalCase{"HeaderOf261KeepsTheFirst260", std::string(260, 'h') + "Z", "mylib.dump.txt",
                    std::string(260, 'h'), true, false},
        RefusalCase{"ListingEmpty", "tiny.inc", "", "Name of dumpbin file ?", false, false},
        RefusalCase{"ListingBlank", "tiny.inc", "   ", "Name of dumpbin file ?", false, false},
        RefusalCase{"ListingMissing", "tiny.inc", " nolist.txt ", "nolist.txt", false, true},
        RefusalCase{"ListingOf260", "tiny.inc", k260, k260, false, true},
        RefusalCase{"OutputNameTooLong", "tiny.inc", kLongPart + ".x", kLongPart + ".x", false, true},
        RefusalCase{"OutputIsTheIncludeFile", "Tool_x.txt", "x.dump", "Tool_x.txt", false, true},
        RefusalCase{"OutputIsTheIncludeFileSpeltOtherwise", "sub/../Tool_x.txt", "x.dump", "Tool_x.txt", false,
                    true},
        // The lookup lets a pattern name the include; creating the output
        // would truncate the file it stands for.
        RefusalCase{"OutputIsTheIncludeFileByWildcard", "Tool_x.t?t", "x.dump", "Tool_x.txt", false, true}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.label); });

#ifndef _WIN32
// Windows cannot make such a file in a temporary directory: its full path is
// longer than MAX_PATH.
TEST_F(MainDialogTest, OutputNameTooLongIsRefusedEvenWhenTheListingExists) {
    // The refusal above must not come from a missing file.
    WriteFileBytes("tiny.inc", kTinyHeader);
    WriteFileBytes(kLongPart + ".x", kTinyListing);
    Type(IDC_HEADERFILE, "tiny.inc");
    Type(IDC_DUMPBINFILE, kLongPart + ".x");
    Click(IDC_CREATE);
    ASSERT_EQ(ShownBoxes().size(), 1u);
    EXPECT_EQ(ShownBoxes()[0].text, kLongPart + ".x");
    EXPECT_FALSE(Closed());
    EXPECT_EQ(Viewer(), "notepad.exe ");
}
#endif

TEST_F(MainDialogTest, CorrectedNameIsAcceptedOnTheNextOk) {
    WriteFileBytes("tiny.inc", kTinyHeader);
    WriteFileBytes("mylib.dump.txt", kTinyListing);
    Type(IDC_HEADERFILE, "tiny.in");
    Type(IDC_DUMPBINFILE, "mylib.dump.txt");
    Click(IDC_CREATE);
    ASSERT_EQ(ShownBoxes().size(), 1u);
    EXPECT_FALSE(Closed());

    Type(IDC_HEADERFILE, "tiny.inc");
    Click(IDC_CREATE);
    EXPECT_EQ(ShownBoxes().size(), 1u) << ShownBoxes().back().text;
    EXPECT_TRUE(Closed());
    EXPECT_STREQ(HeaderName, "tiny.inc");
    EXPECT_EQ(ReadFileBytes("Tool_mylib.txt"), kTinyOutput);
    EXPECT_EQ(Viewer(), "notepad.exe Tool_mylib.txt");
    EXPECT_TRUE(LastConversionSucceeded());
}

TEST_F(MainDialogTest, ListingThatIsAnUnreadableBinaryIsExplainedInABox) {
    WriteFileBytes("tiny.inc", kTinyHeader);
    WriteFileBytes("mylib.so", std::string("\x7F"
                                           "ELF\x01\x01\x01\0\r\n",
                                           10));
    Type(IDC_HEADERFILE, "tiny.inc");
    Type(IDC_DUMPBINFILE, "mylib.so");
    Click(IDC_CREATE);
    ASSERT_EQ(ShownBoxes().size(), 1u);
    EXPECT_EQ(ShownBoxes()[0].text, "not a DUMPBIN listing, COFF object or library");
    EXPECT_EQ(ShownBoxes()[0].caption, "Symbridge: cannot read mylib.so");
    // An error box (with its icon), not a refusal of the name.
    EXPECT_NE(ShownBoxes()[0].type, static_cast<UINT>(MB_OK));
    EXPECT_EQ(ReadFileBytes("Tool_mylib.txt"), "");
}

TEST_F(MainDialogTest, CorrectedListingIsAcceptedOnTheNextOk) {
    WriteFileBytes("tiny.inc", kTinyHeader);
    WriteFileBytes("mylib.dump.txt", kTinyListing);
    Type(IDC_HEADERFILE, "tiny.inc");
    Type(IDC_DUMPBINFILE, "mylib.dmp.txt");
    Click(IDC_CREATE);
    ASSERT_EQ(ShownBoxes().size(), 1u);
    EXPECT_EQ(ShownBoxes()[0].text, "mylib.dmp.txt");

    Type(IDC_DUMPBINFILE, "mylib.dump.txt");
    Click(IDC_CREATE);
    EXPECT_EQ(ShownBoxes().size(), 1u);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(ReadFileBytes("Tool_mylib.txt"), kTinyOutput);
}

struct OutputNameCase {
    const char *label;
    const char *listingFile;  // created, relative to the test's directory
    std::string typed;        // what the user types for it
    const char *outputName;
};

// Test logs name the case, not its bytes.
void PrintTo(const OutputNameCase &c, std::ostream *os) { *os << c.label; }

class OutputNameTest : public MainDialogTest, public ::testing::WithParamInterface<OutputNameCase> {};

TEST_P(OutputNameTest, IsFormedFromTheListingsNamePart) {
    const OutputNameCase &c = GetParam();
    WriteFileBytes("tiny.inc", kTinyHeader);
    fs::path listing(c.listingFile);
    if (listing.has_parent_path()) {
        fs::create_directories(listing.parent_path());
    }
    WriteFileBytes(listing, kTinyListing);
    // "@" stands for the test's directory.
    std::string typed = c.typed;
    if (!typed.empty() && typed[0] == '@')
        typed.replace(0, 1, Dir().string());

    Type(IDC_HEADERFILE, "  tiny.inc\t");
    Type(IDC_DUMPBINFILE, typed);
    Click(IDC_CREATE);

    EXPECT_TRUE(ShownBoxes().empty()) << ShownBoxes()[0].text;
    EXPECT_TRUE(Closed());
    EXPECT_STREQ(OutputName, c.outputName);
    EXPECT_EQ(Viewer(), std::string("notepad.exe ") + c.outputName);
    // Names are used trimmed.
    EXPECT_STREQ(HeaderName, "tiny.inc");
    // The output goes to the current directory, not beside the listing.
    EXPECT_EQ(ReadFileBytes(c.outputName), kTinyOutput);
    if (listing.has_parent_path()) {
        EXPECT_FALSE(fs::exists(listing.parent_path() / c.outputName));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, OutputNameTest,
    ::testing::Values(
#ifdef _WIN32
        OutputNameCase{"WindowsPath", "lib/mylib.dump.txt", "@\\lib\\mylib.dump.txt", "Tool_mylib.txt"},
#else
        // The layer reads "C:" as a directory of that name and "\" as "/".
        OutputNameCase{"WindowsPath", "C:/lib/mylib.dump.txt", "C:\\lib\\mylib.dump.txt", "Tool_mylib.txt"},
#endif
        OutputNameCase{"NoDot", "dump", "dump", "Tool_dump.txt"},
        OutputNameCase{"LeadingDot", ".dump", ".dump", "Tool_.txt"},
        OutputNameCase{"TrimmedWithBlankInside", "my lib.txt", "   my lib.txt  ", "Tool_my lib.txt"},
        OutputNameCase{"RelativeDirectory", "sub/lib.x.y", "sub/./lib.x.y", "Tool_lib.txt"}),
    [](const ::testing::TestParamInfo<OutputNameCase> &info) { return std::string(info.param.label); });

TEST_F(MainDialogTest, IncludeNameOfADirectoryPassesAndLeavesNoOutput) {
    fs::create_directory("incdir");
    WriteFileBytes("mylib.dump.txt", kTinyListing);
    Type(IDC_HEADERFILE, "incdir");
    Type(IDC_DUMPBINFILE, "mylib.dump.txt");
    Click(IDC_CREATE);
    // The conversion failed, but the names were accepted: the dialog closes
    // and the viewer is still named, but no empty output was left for it.
    EXPECT_TRUE(Closed());
    EXPECT_STREQ(OutputName, "Tool_mylib.txt");
    EXPECT_FALSE(fs::exists("Tool_mylib.txt"));
}

const char kNeedsCrLf[] = "; a Windows text file needs CR LF line ends";

struct FailureCase {
    const char *label;
    const char *header;      // tiny.inc's bytes
    const char *listing;     // mylib.dump.txt's bytes
    const char *held;        // held open, sharing nothing, during the click; or null
    bool outputIsDirectory;  // Tool_mylib.txt is a directory
    const char *caption;     // of the one box
    const char *file;        // the name it begins with
    std::string problem;     // the text behind the name; empty: the system's for code
    DWORD code;              // 0: what the system says to creating the output
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.label; }

class FailureTest : public MainDialogTest, public ::testing::WithParamInterface<FailureCase> {};

const char kEarlierOutput[] = "the output of an earlier run\r\n";

// A conversion that fails after both names were accepted shows one error box
// naming the file with the reason, then ends as every conversion does: the
// dialog closes and the viewer is named. An earlier output is kept byte for
// byte, and without one no empty file is left behind.
TEST_P(FailureTest, ReportsTheFileAndTheReasonAndKeepsTheEarlierOutput) {
    const FailureCase &c = GetParam();
    WriteFileBytes("tiny.inc", c.header);
    WriteFileBytes("mylib.dump.txt", c.listing);
    if (c.outputIsDirectory)
        fs::create_directory("Tool_mylib.txt");
    const bool outputHeld = c.held != nullptr && std::string(c.held) == "Tool_mylib.txt";
    // An output that is held or a directory is there in every run.
    for (bool earlier : {true, false}) {
        if (!earlier && (outputHeld || c.outputIsDirectory))
            continue;
        SCOPED_TRACE(earlier ? "with an earlier output" : "without an earlier output");
        {
            std::lock_guard<std::mutex> guard(ShownBoxesLock());
            ShownBoxList().clear();
        }
        if (!c.outputIsDirectory) {
            if (earlier)
                WriteFileBytes("Tool_mylib.txt", kEarlierOutput);
            else
                fs::remove("Tool_mylib.txt");
        }
        DWORD code = c.code;
        if (code == 0 && c.problem.empty()) {
            HANDLE h = CreateFileA("Tool_mylib.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
            ASSERT_EQ(h, INVALID_HANDLE_VALUE);
            code = GetLastError();
        }
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.held != nullptr) {
            held = CreateFileA(c.held, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }

        Type(IDC_HEADERFILE, "tiny.inc");
        Type(IDC_DUMPBINFILE, "mylib.dump.txt");
        Click(IDC_CREATE);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);

        const std::vector<ShownBox> boxes = ShownBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, c.caption);
        EXPECT_EQ(boxes[0].text, std::string(c.file) + ": " + (c.problem.empty() ? SystemText(code) : c.problem));
        EXPECT_EQ(boxes[0].owner, nullptr);
#ifndef _WIN32
        EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR | MB_OK));
#endif
        EXPECT_TRUE(Closed());
        EXPECT_EQ(Viewer(), "notepad.exe Tool_mylib.txt");
        // What the terminal program's exit code follows.
        EXPECT_FALSE(LastConversionSucceeded());
        EXPECT_EQ(ReadFileBytes("tiny.inc"), c.header);
        EXPECT_EQ(ReadFileBytes("mylib.dump.txt"), c.listing);
        if (c.outputIsDirectory) {
            EXPECT_TRUE(fs::is_directory("Tool_mylib.txt"));
        } else if (earlier) {
            EXPECT_EQ(ReadFileBytes("Tool_mylib.txt"), kEarlierOutput);
        } else {
            EXPECT_FALSE(fs::exists("Tool_mylib.txt")) << "an empty output was left behind";
        }
    }
}

const char kLfListing[] = "         COMDAT; sym= \"void __cdecl foo(int,int)\" (?foo@@YAXHH@Z)\n";
// kTinyListing with its second line ended by a LF alone.
const char kLoneLfListing[] =
    "SECTION HEADER #3\r\n"
    "60501020 flags\n"
    "         COMDAT; sym= \"void __cdecl foo(int,int)\" (?foo@@YAXHH@Z)\r\n";

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureCase{"IncludeWithoutCrLf", "foo PROTO :DWORD\nbar PROTO C\n", kTinyListing, nullptr, false,
                    "Symbridge: cannot read the lines of tiny.inc", "tiny.inc",
                    std::string("its lines end in LF alone, not in CR LF") + kNeedsCrLf, 0},
        FailureCase{"IncludeOfCrLineEnds", "foo PROTO :DWORD\rbar PROTO C\r", kTinyListing, nullptr, false,
                    "Symbridge: cannot read the lines of tiny.inc", "tiny.inc",
                    std::string("its lines end in CR alone, not in CR LF") + kNeedsCrLf, 0},
        // Version would take PopCount's parameter, and PopCount's prototype
        // would be lost.
        FailureCase{"IncludeWithALoneLf",
                    "AddInts PROTO C :SDWORD, :SDWORD\r\nVersion PROTO C\nPopCount PROTO :DWORD\r\n", kTinyListing,
                    nullptr, false, "Symbridge: cannot read the lines of tiny.inc", "tiny.inc",
                    std::string("line 2 ends in LF alone, other lines in CR LF") + kNeedsCrLf, 0},
        FailureCase{"EmptyInclude", "", kTinyListing, nullptr, false,
                    "Symbridge: cannot read the lines of tiny.inc", "tiny.inc", "it is empty", 0},
        // A listing whose lines cannot be read as DUMPBIN wrote them is told,
        // and nothing is converted.
        FailureCase{"ListingWithoutCrLf", kTinyHeader, kLfListing, nullptr, false,
                    "Symbridge: cannot read the lines of mylib.dump.txt", "mylib.dump.txt",
                    std::string("its lines end in LF alone, not in CR LF, so no COMDAT line can be read from it") +
                        kNeedsCrLf,
                    0},
        FailureCase{"ListingWithALoneLf", kTinyHeader, kLoneLfListing, nullptr, false,
                    "Symbridge: cannot read the lines of mylib.dump.txt", "mylib.dump.txt",
                    std::string("line 2 ends in LF alone, other lines in CR LF") + kNeedsCrLf, 0},
        FailureCase{"EmptyListing", kTinyHeader, "", nullptr, false,
                    "Symbridge: cannot read the lines of mylib.dump.txt", "mylib.dump.txt", "it is empty", 0},
        FailureCase{"IncludeHeldByAnotherOpen", kTinyHeader, kTinyListing, "tiny.inc", false,
                    "Symbridge: cannot read tiny.inc", "tiny.inc", "", ERROR_SHARING_VIOLATION},
        FailureCase{"ListingHeldByAnotherOpen", kTinyHeader, kTinyListing, "mylib.dump.txt", false,
                    "Symbridge: cannot read mylib.dump.txt", "mylib.dump.txt", "", ERROR_SHARING_VIOLATION},
        // A second conversion into an output the first still writes.
        FailureCase{"OutputHeldByAnotherOpen", kTinyHeader, kTinyListing, "Tool_mylib.txt", false,
                    "Symbridge: cannot create Tool_mylib.txt", "Tool_mylib.txt", "", ERROR_SHARING_VIOLATION},
        FailureCase{"OutputIsADirectory", kTinyHeader, kTinyListing, nullptr, true,
                    "Symbridge: cannot create Tool_mylib.txt", "Tool_mylib.txt", "", 0}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.label); });

// A regular file whose directory entry tells more bytes than it holds: the
// load reads short and fails, instead of converting zero bytes.
TEST_F(MainDialogTest, IncludeThatReadsShortIsReported) {
#ifdef _WIN32
    const std::string name = "Z:\\sys\\devices\\system\\cpu\\online";
#else
    const std::string name = "/sys/devices/system/cpu/online";
#endif
    WIN32_FIND_DATAA found;
    HANDLE hFind = FindFirstFileA(name.c_str(), &found);
    if (hFind == INVALID_HANDLE_VALUE)
        GTEST_SKIP() << name << " is not here";
    FindClose(hFind);
    if (found.nFileSizeLow <= ReadFileBytes(name).size())
        GTEST_SKIP() << name << " does not read short here";
    WriteFileBytes("mylib.dump.txt", kTinyListing);
    WriteFileBytes("Tool_mylib.txt", kEarlierOutput);
    Type(IDC_HEADERFILE, name);
    Type(IDC_DUMPBINFILE, "mylib.dump.txt");
    Click(IDC_CREATE);
    const std::vector<ShownBox> boxes = ShownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Symbridge: cannot read " + name);
    EXPECT_EQ(boxes[0].text, name + ": " + SystemText(ERROR_HANDLE_EOF));
    EXPECT_TRUE(Closed());
    EXPECT_EQ(ReadFileBytes("Tool_mylib.txt"), kEarlierOutput);
}

#ifdef _WIN32
// A listing too large for the 32-bit program's address space: its block
// cannot be had, which the box tells as the system's text for memory.
TEST_F(MainDialogTest, ListingWithoutMemoryForItIsReported) {
    WriteFileBytes("tiny.inc", kTinyHeader);
    HANDLE h =
        CreateFileA("mylib.dump.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    size.QuadPart = 0xF0000000ll;
    const bool sized = SetFilePointerEx(h, size, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    if (!sized)
        GTEST_SKIP() << "no file of 3.75 GiB here";
    WriteFileBytes("Tool_mylib.txt", kEarlierOutput);
    Type(IDC_HEADERFILE, "tiny.inc");
    Type(IDC_DUMPBINFILE, "mylib.dump.txt");
    Click(IDC_CREATE);
    const std::vector<ShownBox> boxes = ShownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Symbridge: not enough memory for mylib.dump.txt");
    EXPECT_EQ(boxes[0].text, "mylib.dump.txt: " + SystemText(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(Closed());
    // Nothing that looks like a conversion: the earlier output as it was.
    EXPECT_EQ(ReadFileBytes("Tool_mylib.txt"), kEarlierOutput);
}
#else
// The n-th allocation of the layer fails, for n = 0, 1, ... until a
// conversion needs fewer: each ends with the exact output and no box, or
// with boxes that tell memory ran out for a file and the earlier output
// kept byte for byte.
TEST_F(MainDialogTest, MemoryRunningOutAtAnyAllocationIsReportedAndWritesNothing) {
    std::string header = kTinyHeader;
    for (int i = 0; i < 20; ++i)
        header += "; filler line " + std::to_string(i) + "\r\nfoo PROTO C :DWORD\r\n";
    WriteFileBytes("tiny.inc", header);
    WriteFileBytes("mylib.dump.txt", kTinyListing);
    Type(IDC_HEADERFILE, "tiny.inc");
    Type(IDC_DUMPBINFILE, "mylib.dump.txt");
    Click(IDC_CREATE);
    ASSERT_TRUE(ShownBoxes().empty());
    ASSERT_TRUE(Closed());
    const std::string expected = ReadFileBytes("Tool_mylib.txt");
    ASSERT_NE(expected.find("TEXTEQU"), std::string::npos);

    const std::string memory = SystemText(ERROR_NOT_ENOUGH_MEMORY);
    int reported = 0;
    // Every other run has no earlier output, which a failure must not leave
    // behind as an empty file.
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 20000);
        const bool earlier = n % 2 == 0;
        SCOPED_TRACE("allocation " + std::to_string(n / 2) + " fails" +
                     (earlier ? ", earlier output" : ", no earlier output"));
        {
            std::lock_guard<std::mutex> guard(ShownBoxesLock());
            ShownBoxList().clear();
        }
        if (earlier)
            WriteFileBytes("Tool_mylib.txt", kEarlierOutput);
        else
            fs::remove("Tool_mylib.txt");
        PosixFailHeapAfter(n / 2);
        Click(IDC_CREATE);
        const bool failureCame = PosixFailHeapAfter(-1) == -1;
        EXPECT_TRUE(Closed());
        EXPECT_EQ(Viewer(), "notepad.exe Tool_mylib.txt");
        const std::vector<ShownBox> boxes = ShownBoxes();
        const bool exists = fs::exists("Tool_mylib.txt");
        const std::string output = ReadFileBytes("Tool_mylib.txt");
        if (!failureCame || boxes.empty()) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_TRUE(output == expected) << "no box, yet other bytes";
            if (!failureCame && !earlier)
                break;
            continue;
        }
        ++reported;
        EXPECT_FALSE(LastConversionSucceeded());
        bool namesAFile = false;
        for (const ShownBox &box : boxes) {
            EXPECT_NE(box.text.find(memory), std::string::npos) << box.caption << ": " << box.text;
            // The memory writer's boxes keep the names of its heap calls;
            // every other one says in words which file it is about.
            const bool writers = box.caption == "WriteToMemHeap HeapAlloc" ||
                                 box.caption == "WriteToMemHeap HeapReAlloc" ||
                                 box.caption == "WriteToMemHeap GetProcessHeap";
            const bool worded = box.caption == "Symbridge: not enough memory for tiny.inc" ||
                                box.caption == "Symbridge: not enough memory for mylib.dump.txt" ||
                                box.caption == "Symbridge: not enough memory for Tool_mylib.txt";
            EXPECT_TRUE(writers || worded) << box.caption;
            for (const char *file : {"tiny.inc: ", "mylib.dump.txt: ", "Tool_mylib.txt: "})
                namesAFile = namesAFile || box.text.rfind(file, 0) == 0;
        }
        EXPECT_TRUE(namesAFile) << boxes[0].text;
        if (earlier)
            EXPECT_EQ(output, kEarlierOutput) << "the earlier output was changed";
        else
            EXPECT_FALSE(exists) << "a failed run left an output behind";
    }
    EXPECT_GE(reported, 10);
    EXPECT_EQ(ReadFileBytes("tiny.inc"), header);
}
#endif

TEST_F(MainDialogTest, IncludeInUtf16IsRefusedAndNoOutputIsWritten) {
    const std::string wide = std::string("\xFF\xFE") + std::string("f\0o\0o\0 \0P\0R\0O\0T\0O\0\r\0\n\0", 22);
    WriteFileBytes("wide.inc", wide);
    WriteFileBytes("mylib.dump.txt", kTinyListing);
    WriteFileBytes("Tool_mylib.txt", "previous\r\n");
    Type(IDC_HEADERFILE, "wide.inc");
    Type(IDC_DUMPBINFILE, "mylib.dump.txt");
    EXPECT_EQ(Click(IDC_CREATE), 0);
    const std::vector<ShownBox> boxes = ShownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, kRefusalCaption);
    EXPECT_EQ(boxes[0].text,
              "wide.inc: the include file is UTF-16 text (it starts with a UTF-16 byte-order mark); "
              "save it as ANSI or UTF-8");
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(AllZero(HeaderName, kHeaderNameSize));
    EXPECT_EQ(ReadFileBytes("Tool_mylib.txt"), "previous\r\n");
    EXPECT_EQ(ReadFileBytes("wide.inc"), wide);
}

// The dialog writes the golden bytes of every case, as the CLI does: the
// one conversion behind both.
TEST_F(MainDialogTest, WritesTheBytesOfEveryGoldenCase) {
    const fs::path root = fs::path(SYMBRIDGE_SOURCE_DIR) / "tests" / "protoconv" / "golden";
    size_t checked = 0;
    for (const auto &entry : fs::directory_iterator(root)) {
        if (!entry.is_directory())
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        WriteFileBytes("include.inc", ReadFileBytes(entry.path() / "include.inc"));
        WriteFileBytes("listing.txt", ReadFileBytes(entry.path() / "listing.txt"));
        fs::remove("Tool_listing.txt");
        const size_t boxesBefore = ShownBoxes().size();
        Type(IDC_HEADERFILE, "include.inc");
        Type(IDC_DUMPBINFILE, "listing.txt");
        Click(IDC_CREATE);
        EXPECT_TRUE(Closed());
        EXPECT_TRUE(ReadFileBytes("Tool_listing.txt") == ReadFileBytes(entry.path() / "expected.out"))
            << "differs from expected.out";
        // Only the includes the CLI refuses are reported: without lines, or
        // with a line that ends in LF alone among CR LF lines.
        const std::string name = entry.path().filename().string();
        const bool reported = name == "one-byte-include" || name == "two-byte-include" || name == "lone-lf-tail";
        // The risks of a written conversion are shown too, in a box of
        // their own.
        size_t failures = 0;
        for (size_t i = boxesBefore; i < ShownBoxes().size(); ++i)
            failures += ShownBoxes()[i].caption.rfind("Symbridge: warnings for ", 0) == 0 ? 0 : 1;
        EXPECT_EQ(failures, reported ? 1u : 0u);
        // A text that lost its last line was written, but not converted whole.
        EXPECT_EQ(LastConversionSucceeded(), !reported);
        ++checked;
    }
    EXPECT_GE(checked, 20u);
}

// A listing with two functions named Pick, so that every Pick prototype is
// a risk (overloads), and a __stdcall Gcd, whose STDCALL prototype is
// correct and only a note.
const char kRiskListing[] =
    "SECTION HEADER #1\r\n"
    "60501020 flags\r\n"
    "         COMDAT; sym= \"int __cdecl Pick(int)\" (?Pick@@YAHH@Z)\r\n"
    "SECTION HEADER #2\r\n"
    "60501020 flags\r\n"
    "         COMDAT; sym= \"int __cdecl Pick(double)\" (?Pick@@YAHN@Z)\r\n"
    "SECTION HEADER #3\r\n"
    "60501020 flags\r\n"
    "         COMDAT; sym= \"int __stdcall Gcd(int,int)\" (?Gcd@@YGHHH@Z)\r\n";
const char kGcdNote[] = "Gcd PROTO STDCALL :DWORD, :DWORD\r\n";
const char kPickRisk[] = "Pick PROTO :DWORD\r\n";

struct RiskBoxCase {
    const char *label;
    size_t cRisks;
};

void PrintTo(const RiskBoxCase &c, std::ostream *os) { *os << c.label; }

class RiskBoxTest : public MainDialogTest, public ::testing::WithParamInterface<RiskBoxCase> {};

// The risks of a written conversion are shown in one warning box, the first
// twenty with their include line, then how many more; the notes, which only
// tell how to call a correct declaration, never are. The conversion counts
// as a success, and the dialog ends as it does without them.
TEST_P(RiskBoxTest, ShowsTheFirstTwentyRisksAndHowManyMore) {
    const RiskBoxCase &c = GetParam();
    // A note before, between and after the risks.
    std::string include = kGcdNote;
    std::vector<size_t> riskLines;
    for (size_t i = 0; i < c.cRisks; ++i) {
        include += kPickRisk;
        riskLines.push_back(i * 2 + 2);
        include += kGcdNote;
    }
    WriteFileBytes("risks.inc", include);
    WriteFileBytes("mylib.dump.txt", kRiskListing);
    Type(IDC_HEADERFILE, "risks.inc");
    Type(IDC_DUMPBINFILE, "mylib.dump.txt");
    Click(IDC_CREATE);
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(LastConversionSucceeded());
    EXPECT_EQ(Viewer(), "notepad.exe Tool_mylib.txt");
    EXPECT_NE(ReadFileBytes("Tool_mylib.txt").find("ALIAS <_Gcd@8>"), std::string::npos);

    const std::vector<ShownBox> boxes = ShownBoxes();
    if (c.cRisks == 0) {
        EXPECT_TRUE(boxes.empty()) << boxes[0].caption << ": " << boxes[0].text;
        return;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Symbridge: warnings for Tool_mylib.txt");
    EXPECT_EQ(boxes[0].owner, nullptr);
#ifndef _WIN32
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONWARNING | MB_OK));
#else
    // One button and an icon.
    EXPECT_NE(boxes[0].type, static_cast<UINT>(MB_OK));
#endif
    std::string want;
    for (size_t i = 0; i < c.cRisks && i < 20; ++i)
        want += (i == 0 ? "" : "\r\n") + std::string("risks.inc:") + std::to_string(riskLines[i]) +
                ": Pick: 2 functions have this name (overloads); none has the prototype's types; the one whose "
                "parameters are of their sizes was used, "
                "?Pick@@YAHH@Z (\"int __cdecl Pick(int)\"); check that it is the one meant";
    if (c.cRisks > 20)
        want += "\r\n\r\nand " + std::to_string(c.cRisks - 20) + " more; symbridge-cli --report lists them all";
    EXPECT_EQ(boxes[0].text, want);
    EXPECT_EQ(boxes[0].text.find("Gcd"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(RiskBoxes, RiskBoxTest,
                         ::testing::Values(RiskBoxCase{"NotesOnly", 0}, RiskBoxCase{"One", 1},
                                           RiskBoxCase{"Twenty", 20}, RiskBoxCase{"TwentyOne", 21},
                                           RiskBoxCase{"Many", 300}),
                         [](const ::testing::TestParamInfo<RiskBoxCase> &info) {
                             return std::string(info.param.label);
                         });

// The box names the listing where a risk is about it as a whole, ahead of
// the include's; a conversion that failed shows its failure alone.
TEST_F(MainDialogTest, RisksOfTheListingComeFirstAndAFailureShowsNone) {
    WriteFileBytes("risks.inc", std::string(kPickRisk) + "Half PROTO C\r\n");
    WriteFileBytes("mylib.dump.txt",
                   "FILE HEADER VALUES\r\n             14C machine (x86)\r\n"
                   "\"int __cdecl Pick(int)\" (?Pick@@YAHH@Z)\r\n");
    Type(IDC_HEADERFILE, "risks.inc");
    Type(IDC_DUMPBINFILE, "mylib.dump.txt");
    Click(IDC_CREATE);
    EXPECT_TRUE(Closed());
    ASSERT_EQ(ShownBoxes().size(), 1u);
    EXPECT_EQ(ShownBoxes()[0].text,
              "mylib.dump.txt: the listing has no COMDAT line at all, so no prototype can be converted; compile "
              "with /Gy so that each function has a COMDAT section of its own");

    {
        std::lock_guard<std::mutex> guard(ShownBoxesLock());
        ShownBoxList().clear();
    }
    // The same risks, but an output that cannot be created.
    fs::remove("Tool_mylib.txt");
    fs::create_directory("Tool_mylib.txt");
    Click(IDC_CREATE);
    EXPECT_TRUE(Closed());
    ASSERT_EQ(ShownBoxes().size(), 1u);
    EXPECT_EQ(ShownBoxes()[0].caption, "Symbridge: cannot create Tool_mylib.txt");
    EXPECT_FALSE(LastConversionSucceeded());
}

struct EndCase {
    const char *label;
    UINT message;
    WPARAM wParam;
    bool fromButton;  // lParam is the Quitter button
};

// Test logs name the case, not its bytes.
void PrintTo(const EndCase &c, std::ostream *os) { *os << c.label; }

class EndTest : public MainDialogTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndTest, EndsWithoutConversionOrViewer) {
    const EndCase &c = GetParam();
    WriteFileBytes("tiny.inc", kTinyHeader);
    WriteFileBytes("mylib.dump.txt", kTinyListing);
    Type(IDC_HEADERFILE, "tiny.inc");
    Type(IDC_DUMPBINFILE, "mylib.dump.txt");
    LPARAM lParam = c.fromButton ? reinterpret_cast<LPARAM>(GetDlgItem(Dialog(), IDC_QUIT)) : 0;
    EXPECT_EQ(MainDialogProc(Dialog(), c.message, c.wParam, lParam), 0);
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(ShownBoxes().empty());
    EXPECT_TRUE(AllZero(OutputName, kOutputNameSize));
    EXPECT_FALSE(fs::exists("Tool_mylib.txt"));
}

INSTANTIATE_TEST_SUITE_P(Ends, EndTest,
                         ::testing::Values(EndCase{"Quitter", WM_COMMAND, MAKEWPARAM(IDC_QUIT, BN_CLICKED), true},
                                           EndCase{"CloseBox", WM_CLOSE, 0, false},
                                           EndCase{"Destroy", WM_DESTROY, 0, false}),
                         [](const ::testing::TestParamInfo<EndCase> &info) {
                             return std::string(info.param.label);
                         });

// Commands that are not clicks on a control do nothing, even with names that
// would be accepted.
TEST_F(MainDialogTest, IgnoresCommandsThatAreNotClicksOnItsButtons) {
    WriteFileBytes("tiny.inc", kTinyHeader);
    WriteFileBytes("mylib.dump.txt", kTinyListing);
    Type(IDC_HEADERFILE, "tiny.inc");
    Type(IDC_DUMPBINFILE, "mylib.dump.txt");
    struct Command {
        const char *label;
        WPARAM wParam;
        bool fromControl;
    };
    const Command commands[] = {
        {"menu or accelerator OK", MAKEWPARAM(IDC_CREATE, 0), false},
        {"menu or accelerator Quitter", MAKEWPARAM(IDC_QUIT, 0), false},
        {"OK double-clicked", MAKEWPARAM(IDC_CREATE, 5), true},
        {"edit changed", MAKEWPARAM(IDC_HEADERFILE, 0x0300), true},
        {"IDOK from Enter", MAKEWPARAM(IDOK, BN_CLICKED), true},
        {"IDCANCEL from Escape", MAKEWPARAM(IDCANCEL, BN_CLICKED), true},
        {"edit control id as a click", MAKEWPARAM(IDC_HEADERFILE, BN_CLICKED), true},
    };
    for (const Command &command : commands) {
        SCOPED_TRACE(command.label);
        LPARAM lParam = command.fromControl ? reinterpret_cast<LPARAM>(GetDlgItem(Dialog(), IDC_HEADERFILE)) : 0;
        EXPECT_EQ(MainDialogProc(Dialog(), WM_COMMAND, command.wParam, lParam), 0);
        EXPECT_FALSE(Closed());
        EXPECT_TRUE(ShownBoxes().empty());
        EXPECT_TRUE(AllZero(OutputName, kOutputNameSize));
    }
    EXPECT_FALSE(fs::exists("Tool_mylib.txt"));
}

// Typing goes to the first name from the start; the procedure set the focus
// itself and so returns 0, which keeps the dialog manager from moving it on
// to the first tab stop, OK.
TEST_F(MainDialogTest, InitDialogGivesTheIncludeNameTheFocus) {
    const HWND header = GetDlgItem(Dialog(), IDC_HEADERFILE);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(GetFocus(), header);
    SetFocus(GetDlgItem(Dialog(), IDC_CREATE));
    EXPECT_EQ(
        MainDialogProc(Dialog(), WM_INITDIALOG, reinterpret_cast<WPARAM>(GetDlgItem(Dialog(), IDC_CREATE)), 0), 0);
    EXPECT_EQ(GetFocus(), header);
}

TEST_F(MainDialogTest, InitDialogLimitsBothEditControls) {
    // PosixCreateDialog has sent WM_INITDIALOG.
    EXPECT_EQ(SendDlgItemMessageA(Dialog(), IDC_HEADERFILE, EM_GETLIMITTEXT, 0, 0), 261);
    EXPECT_EQ(SendDlgItemMessageA(Dialog(), IDC_DUMPBINFILE, EM_GETLIMITTEXT, 0, 0), 260);
    EXPECT_FALSE(Closed());
}

TEST_F(MainDialogTest, NameExistsFindsFilesDirectoriesAndWildcards) {
    WriteFileBytes("tiny.inc", kTinyHeader);
    fs::create_directory("adir");
    struct Case {
        const char *name;
        DWORD expected;
    };
    const Case cases[] = {{"tiny.inc", 1}, {"adir", 1}, {"t*.inc", 1}, {"missing.inc", 0}, {"", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(&FindData, 0x5A, sizeof FindData);
        EXPECT_EQ(NameExists(c.name), c.expected);
        if (c.expected) {
            EXPECT_STREQ(FindData.cFileName, std::string(c.name) == "t*.inc" ? "tiny.inc" : c.name);
        } else {
            EXPECT_TRUE(AllZero(reinterpret_cast<const char *>(&FindData), sizeof FindData));
        }
    }
}

}  // namespace
