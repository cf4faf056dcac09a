// The main dialog's procedure, driven message by message through the POSIX
// layer's dialog made from the program's own template.
#include "shell_test_util.h"

#include <filesystem>
#include <ostream>

namespace fs = std::filesystem;

namespace {

constexpr char kRefusalCaption[] = "Nom de Fichier Incorrecte";

struct RefusalCase {
    const char *label;
    std::string header;    // typed into IDC_HEADERFILE
    std::string listing;   // typed into IDC_DUMPBINFILE
    std::string message;   // the box's text
    bool headerCleared;    // HeaderName all zero afterwards
    bool listingCleared;   // DumpbinName all zero afterwards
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
    const char *listingFile;   // created, relative to the test's directory
    std::string typed;         // what the user types for it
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
    if (!typed.empty() && typed[0] == '@') typed.replace(0, 1, Dir().string());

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

TEST_F(MainDialogTest, IncludeNameOfADirectoryPassesAndLeavesAnEmptyOutput) {
    fs::create_directory("incdir");
    WriteFileBytes("mylib.dump.txt", kTinyListing);
    Type(IDC_HEADERFILE, "incdir");
    Type(IDC_DUMPBINFILE, "mylib.dump.txt");
    Click(IDC_CREATE);
    // The conversion failed, but the names were accepted: the dialog closes
    // and the viewer is still to show the (empty) output.
    EXPECT_TRUE(Closed());
    EXPECT_STREQ(OutputName, "Tool_mylib.txt");
    EXPECT_TRUE(fs::exists("Tool_mylib.txt"));
    EXPECT_EQ(ReadFileBytes("Tool_mylib.txt"), "");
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
                         [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.label); });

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
