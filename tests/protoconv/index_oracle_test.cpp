// The indexed COMDAT lookup against the linear scan it replaces: on many
// randomised listings, full of the lines that tempt a shortcut (near-miss
// names, one name in several COMDAT lines, names inside other symbols, lines
// around the length limit, C symbols, lower-case and first-column flags,
// symbols the undecorator rejects), both must pick the same line, leave the
// same symbol and count the same matches; a whole conversion must write the
// same bytes and report the same events either way.
#include "protoconv/comdat_index.h"
#include "protoconv/conversion.h"
#include "protoconv/listingtext.h"
#include "support/tempdir.h"
#include "support/text_block.h"
#include "support/worker_limit.h"
#include "textkit/parallel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Short names that collide often: prefixes, suffixes and case variants of
// each other.
const char *const kNames[] = {"foo", "Foo", "fo", "oo", "foobar", "barfoo", "bar",
                              "f",   "C",   "D",  "ns", "_foo",   "x1"};
constexpr size_t kNameCount = sizeof kNames / sizeof *kNames;

class Gen {
public:
    explicit Gen(uint32_t seed) : rng_(seed) {}
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    std::string Name() { return kNames[Below(kNameCount)]; }
    // A plain identifier for the Microsoft scheme (no leading underscore
    // digit trouble): the listed names and a few more.
    std::string Ident() { return Name(); }
    // A text that may be a symbol's name-only undecoration; COMDAT lines
    // carry such texts behind their symbol so that those names can match.
    std::string Decoy() {
        const std::string n = Name(), m = Name();
        switch (Below(9)) {
        case 0:
            return m + "::" + n;
        case 1:
            return m + "::" + m;
        case 2:
            return m + "::~" + m;
        case 3:
            return n + "<int>";
        case 4:
            return "`string'";
        case 5:
            return m + "::`vftable'";
        case 6:
            return "operator+ " + m + "::operator=";
        case 7:
            return m + "<int>::" + n + " " + m + "<int>::" + m + "<int>";
        default:
            return "_" + n + "@8 " + n;
        }
    }

    // A decorated symbol of one of many forms, valid or not, and the text
    // its name-only undecoration should have (empty when it should fail).
    std::string Symbol(std::string *pName = nullptr) {
        const std::string n = Ident(), m = Ident();
        std::string name;
        std::string symbol;
        switch (Below(26)) {
        case 0:
            symbol = "?" + n + "@@YAXXZ";
            name = n;
            break;
        case 1:
            symbol = "?" + n + "@@YAXH@Z";
            name = n;
            break;
        case 2:
            symbol = "?" + n + "@@YGHHH@Z";
            name = n;
            break;
        case 3:
            symbol = "?" + n + "@" + m + "@@YAXXZ";
            name = m + "::" + n;
            break;
        case 4:
            symbol = "?" + n + "@" + m + "@@QAEXXZ";
            name = m + "::" + n;
            break;
        case 5:
            symbol = "??0" + m + "@@QAE@XZ";
            name = m + "::" + m;
            break;
        case 6:
            symbol = "??1" + m + "@@QAE@XZ";
            name = m + "::~" + m;
            break;
        case 7:
            symbol = "?" + n + "@@YAXV" + m + "@@@Z";
            name = n;
            break;  // m inside, as a type
        case 8:
            symbol = "??$" + n + "@H@@YAXXZ";
            name = n + "<int>";
            break;
        case 9:
            symbol = "??H@YAHHH@Z";
            name = "operator+";
            break;
        case 10:
            symbol = "??4" + m + "@@QAEAAV0@ABV0@@Z";
            name = m + "::operator=";
            break;
        case 11:
            symbol = "??_7" + m + "@@6B@";
            name = m + "::`vftable'";
            break;
        case 12:
            symbol = "??_C@_03ABCDEFGH@" + n.substr(0, 2) + "x?$AA@";
            name = "`string'";
            break;
        case 13:
            symbol = "_" + n;
            name = symbol;
            break;  // C names come back as they are
        case 14:
            symbol = "_" + n + "@8";
            name = symbol;
            break;
        case 15:
            symbol = n;
            name = n;
            break;
        case 16:
            symbol = "?" + n + "@@YA";
            break;  // cut short
        case 17:
            symbol = "?" + n;
            break;
        case 18:
            symbol = "?" + n + "@@YAXXZjunk";
            name = n;
            break;
        case 19:
            break;  // "()"
        case 20:
            symbol = "?0" + n + "@@YAXXZ";
            break;  // a back reference first
        case 21:
            symbol = "?" + n + "@?$" + m + "@H@@QAEXXZ";
            name = m + "<int>::" + n;
            break;
        case 22:
            symbol = "??0?$" + m + "@H@@QAE@XZ";
            name = m + "<int>::" + m + "<int>";
            break;
        case 23:
            symbol = "?" + n + "@0@YAXXZ";
            name = n + "::" + n;
            break;  // its own name as scope
        case 24:
            symbol = "?" + n + "@?A0x1234@@YAXXZ";
            name = "`anonymous namespace'::" + n;
            break;
        default:
            symbol = "?" + n + "@?1??" + m + "@@YAXXZ@4HA";
            name = "`void __cdecl " + m + "(void)'::`2'::" + n;
            break;  // local static
        }
        if (pName != nullptr)
            *pName = name;
        symbols_.push_back(symbol);
        return symbol;
    }

    // One listing line: mostly COMDAT flag lines in their many shapes.
    std::string Line() {
        const uint32_t shape = Below(30);
        if (shape < 4) {
            static const char *const kOther[] = {"SECTION HEADER #1",
                                                 "60501020 flags",
                                                 "         Code",
                                                 "",
                                                 "  C",
                                                 "\tCOMDAT",
                                                 "       0 physical address",
                                                 "Archive member name at 8: /0",
                                                 "         16 byte align"};
            return kOther[Below(sizeof kOther / sizeof *kOther)];
        }
        std::string lead;
        switch (Below(8)) {
        case 0:
            lead = "";
            break;  // first column: ignored
        case 1:
            lead = "\t";
            break;
        case 2:
            lead = " ";
            break;
        case 3:
            lead = " \t  ";
            break;
        default:
            lead = "         ";
            break;
        }
        std::string flag = "COMDAT; sym= ";
        switch (Below(12)) {
        case 0:
            flag = "comdat; sym= ";
            break;
        case 1:
            flag = "COMDAT ; sym= ";
            break;
        case 2:
            flag = "COMDAT;";
            break;
        default:
            break;
        }
        std::string expected;
        const std::string symbol = Symbol(&expected);
        // A name matches only where it occurs behind the last "(": give the
        // qualified names the chance to.
        const std::string decoy = !expected.empty() && Chance(60) ? expected : Decoy();
        std::string body;
        switch (Below(10)) {
        case 0:  // C symbol, no parentheses
            body = symbol;
            break;
        case 1:  // the name in the quoted text, the symbol something else
            body = "\"void __cdecl " + Name() + "(" + Name() + ")\" (" + symbol + ")";
            break;
        case 2:  // text behind the last ")"
        case 6:
        case 7:
            body = "\"" + Name() + "\" (" + symbol + ") " + decoy;
            break;
        case 3:  // no closing parenthesis
            body = "\"" + Name() + "\" (" + symbol;
            break;
        case 4:  // a lone CR or a zero byte inside the line
            body = "\"" + Name() + "\" (" + symbol + (Chance(50) ? std::string("\r") : std::string(1, '\0')) +
                   ")" + Name();
            break;
        case 5:  // two symbols in parentheses: the last one counts
            body = "\"x\" (" + Symbol() + ") (" + symbol + ")";
            break;
        default:
            body = "\"void __cdecl " + Name() + "(void)\" (" + symbol + ")";
            break;
        }
        std::string line = lead + flag + body;
        switch (Below(16)) {
        case 0:  // a lone LF, which ends no line, in front
            line = "\n" + line;
            break;
        case 1:  // a second flag in the same line
            line += " COMDAT; sym= (" + Symbol() + ")";
            break;
        case 2:
            line.insert(0, "x\n");
            break;
        default:
            break;
        }
        if (Chance(12)) {
            // Pad the text from the flag on to just under or over the limit of
            // the text search (1040 bytes).
            const size_t from = lead.size();
            const size_t target = 1030 + Below(20);
            const size_t have = line.size() - from;
            if (have < target) {
                const size_t quote = line.find('"');
                line.insert(quote == std::string::npos ? line.size() : quote + 1, target - have, 'p');
            }
        }
        return line;
    }

    std::string Listing(uint32_t lines) {
        std::string text;
        for (uint32_t i = 0; i < lines; ++i) {
            text += Line();
            if (i + 1 < lines)
                text += "\r\n";
        }
        // The end: a last CR LF, none (a final line without one), or a lone
        // LF, which makes the bytes behind the last CR LF no line at all.
        switch (Below(3)) {
        case 0:
            text += "\r\n";
            break;
        case 1:
            text += "\n";
            break;
        default:
            break;
        }
        return text;
    }

    // Names to look up: the listed names, qualified names the undecorator
    // gives, and texts no symbol has.
    std::vector<std::string> Queries() {
        std::vector<std::string> q(kNames, kNames + kNameCount);
        for (size_t i = 0; i < 6; ++i) {
            const std::string n = Name(), m = Name();
            q.push_back(m + "::" + n);
            q.push_back(m + "::" + m);
            q.push_back(m + "::~" + m);
            q.push_back(n + "<int>");
            q.push_back(m + "::operator=");
            q.push_back(m + "::`vftable'");
            q.push_back(m + "<int>::" + n);
            q.push_back("_" + n + "@8");
            q.push_back(m + "<int>::" + m + "<int>");
        }
        // Symbols themselves: an undecorator may hand back what it cannot
        // read unchanged, and then such a name matches.
        for (size_t i = 0; i < symbols_.size() && i < 40; ++i)
            if (!symbols_[i].empty())
                q.push_back(symbols_[i]);
        for (const char *s :
             {"operator+", "`string'", "`strin", "(", ")", "COMDAT;", "?foo@@YAXXZ", "FOO", "fooo", "o"})
            q.push_back(s);
        return q;
    }

private:
    std::mt19937 rng_;
    std::vector<std::string> symbols_;  // every symbol made, in order
};

struct LookupResult {
    DWORD found;
    std::string decorated;
};

LookupResult Lookup(const std::function<DWORD()> &lookup, const std::string &name) {
    std::snprintf(ProtoName, sizeof ProtoName, "%s", name.c_str());
    SetDecoratedName("", 0);
    LookupResult r;
    r.found = lookup();
    r.decorated.assign(DecoratedName, DecoratedNameLength());
    return r;
}
// The lookups' names are overloaded: this one picks the form without a
// listing record.
LookupResult Lookup(DWORD (*lookup)(), const std::string &name) {
    return Lookup(std::function<DWORD()>(lookup), name);
}

// The settings the dialog's path converts with in a test: its job routine
// takes none of its own.
ConversionOptions t_dialogSettings;
DWORD ConvertPrototypesAsSet(HWND hOwner, LineIndex *pRecord) {
    return ConvertPrototypesWith(hOwner, pRecord, t_dialogSettings);
}

std::string Escaped(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == 0)
            out += "\\0";
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string ReadAll(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class IndexOracleTest : public TempDirTest {
protected:
    // The output of the dialog's path, over files of the same bytes, looked
    // up in mode with the index's parts of this test.
    std::string ConvertFiles(const std::string &include, const std::string &listing,
                             ComdatLookupMode mode = COMDAT_LOOKUP_INDEXED) const {
        WriteFileBytes("conv.txt", listing);
        WriteFileBytes("conv.inc", include);
        std::memset(&HeaderLines, 0, sizeof HeaderLines);
        std::snprintf(DumpbinName, sizeof DumpbinName, "conv.txt");
        t_dialogSettings = ConversionOptions();
        t_dialogSettings.lookupMode = mode;
        t_dialogSettings.indexPartSize = cbPart_;
        RunLineJob(nullptr, "conv.inc", &HeaderLines, "conv.out", ConvertPrototypesAsSet);
        t_dialogSettings = ConversionOptions();
        return ReadAll("conv.out");
    }

    void TearDown() override {
        index_.Release();
        DumpbinLines.nCommand = LI_RELEASE;
        LineIndexCommand(&DumpbinLines);
        std::memset(&DumpbinLines, 0, sizeof DumpbinLines);
        TempDirTest::TearDown();
    }

    // The index over DumpbinLines, in parts of cbPart_ bytes.
    void BuildIndex() { index_.Build(&DumpbinLines, nullptr, COMDAT_LOOKUP_INDEXED, cbPart_); }
    // The index's answers for DumpbinLines.
    LookupResult Indexed(const std::string &name) {
        return Lookup([this] { return LookupComdatSymbolIndexed(&index_, &DumpbinLines); }, name);
    }
    DWORD DescribeIndexed(const std::string &name, DWORD *pfPassed = nullptr) {
        return DescribeComdatNameIndexed(&index_, &DumpbinLines, name.c_str(), pfPassed);
    }

    // Loads the listing into DumpbinLines as the conversion does; without
    // its line table, as the conversion loads it for the index.
    void LoadListing(const std::string &text, bool withTable = true) {
        WriteFileBytes("listing.txt", text);
        std::memset(&DumpbinLines, 0, sizeof DumpbinLines);
        TextBlock block{};
        ASSERT_EQ(LoadFileToMemory("listing.txt", &block), 1u);
        DumpbinLines.hMem = block.hMem;
        DumpbinLines.pText = block.pText;
        DumpbinLines.cbText = block.cbText;
        if (!withTable)
            return;
        DumpbinLines.nCommand = LI_INDEX;
        LineIndexCommand(&DumpbinLines);
        DumpbinLines.nCommand = LI_SELECT;
        DumpbinLines.nLine = 1;
        LineIndexCommand(&DumpbinLines);
    }

    ComdatIndex index_;
    size_t cbPart_ = 0;  // the index's parts: 0, the program's own

    void ReleaseListing() {
        index_.Release();
        DumpbinLines.nCommand = LI_RELEASE;
        LineIndexCommand(&DumpbinLines);
        std::memset(&DumpbinLines, 0, sizeof DumpbinLines);
    }
};

// How the index is built: on one thread, or on several from small parts of
// the text, so that the parts' ends fall inside and between every kind of
// line the listings hold.
struct BuildSplit {
    const char *name;
    unsigned workers;
    size_t cbPart;  // 0: the default
};

class IndexSplitTest : public IndexOracleTest, public ::testing::WithParamInterface<BuildSplit> {
protected:
    void SetUp() override {
        IndexOracleTest::SetUp();
        cbPart_ = GetParam().cbPart;
    }

private:
    WorkerLimitScope workers_{GetParam().workers};
};

INSTANTIATE_TEST_SUITE_P(Splits, IndexSplitTest,
                         ::testing::Values(BuildSplit{"OneThread", 1, 0}, BuildSplit{"SmallParts", 8, 61},
                                           BuildSplit{"TinyParts", 3, 7}),
                         [](const ::testing::TestParamInfo<BuildSplit> &info) { return info.param.name; });

TEST_P(IndexSplitTest, RandomListingsGiveTheLinesAndCountsOfTheLinearScan) {
    uint32_t matches = 0, multiple = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        Gen gen(seed);
        const std::string text = gen.Listing(20 + gen.Below(120));
        SCOPED_TRACE("seed " + std::to_string(seed) + ", listing:\n" + Escaped(text));
        LoadListing(text);
        if (HasFatalFailure())
            return;
        BuildIndex();
        ASSERT_TRUE(index_.Covers(&DumpbinLines));

        for (const std::string &name : gen.Queries()) {
            SCOPED_TRACE("name '" + name + "'");
            const LookupResult linear = Lookup(LookupComdatSymbolLinear, name);
            const LookupResult indexed = Indexed(name);
            ASSERT_EQ(indexed.found, linear.found);
            ASSERT_EQ(indexed.decorated, linear.decorated);
            ASSERT_EQ(DumpbinLines.nCommand, static_cast<DWORD>(LI_SELECT));
            const DWORD count = CountComdatSymbolsLinear(name.c_str());
            ASSERT_EQ(DescribeIndexed(name), count);
            DWORD passedIndexed = 0, passedLinear = 0;
            DescribeIndexed(name, &passedIndexed);
            DescribeComdatNameLinear(name.c_str(), &passedLinear);
            ASSERT_EQ(passedIndexed, passedLinear);
            matches += linear.found;
            multiple += count > 1;
        }
        ReleaseListing();
    }
    // The listings must exercise what they are for.
    EXPECT_GT(matches, 1000u);
    EXPECT_GT(multiple, 200u);
}

TEST_P(IndexSplitTest, IndexBuiltWithoutALineTableAnswersAsTheScan) {
    // The index finds the lines itself, tail line included; the scan then
    // makes the table it walks, and the index must still serve the listing.
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        Gen gen(seed);
        const std::string text = gen.Listing(20 + gen.Below(120));
        SCOPED_TRACE("seed " + std::to_string(seed) + ", listing:\n" + Escaped(text));
        LoadListing(text, false);
        if (HasFatalFailure())
            return;
        BuildIndex();
        ASSERT_TRUE(index_.Covers(&DumpbinLines));
        for (const std::string &name : gen.Queries()) {
            SCOPED_TRACE("name '" + name + "'");
            const LookupResult indexed = Indexed(name);
            const DWORD count = DescribeIndexed(name);
            const LookupResult linear = Lookup(LookupComdatSymbolLinear, name);
            ASSERT_EQ(indexed.found, linear.found);
            ASSERT_EQ(indexed.decorated, linear.decorated);
            ASSERT_EQ(count, CountComdatSymbolsLinear(name.c_str()));
            ASSERT_TRUE(index_.Covers(&DumpbinLines));
        }
        ReleaseListing();
    }
}

TEST_F(IndexOracleTest, NamesTooLongForTheIndexAreCountedAsTheScanCountsThem) {
    // The undecorator cuts a long name to its buffer, and the cut text no
    // longer ends with the symbol's own name: a name that long is left to
    // the scan. The line stays under the length limit.
    const std::string name(250, 'k'), scope(250, 'j');
    const std::string symbol = "?" + name + "@" + scope + "@@QAEXXZ";
    const std::string cut = std::string(scope + "::" + name).substr(0, kUndecoratedNameSize - 1);
    LoadListing("         COMDAT; sym= \"x\" (" + symbol + ") " + cut +
                "\r\n         COMDAT; sym= \"y\" (?foo@@YAXXZ)\r\n");
    ASSERT_FALSE(HasFatalFailure());
    BuildIndex();
    // The scan matches the cut name, and passes the symbol over: its
    // complete text has no parameter list behind that name.
    DWORD passed = 0;
    ASSERT_EQ(DescribeComdatNameLinear(cut.c_str(), &passed), 0u);
    ASSERT_EQ(passed, static_cast<DWORD>(PASSED_DATA));
    for (const std::string &query : {cut, scope + "::" + name, std::string("foo")}) {
        SCOPED_TRACE(query.size());
        EXPECT_EQ(DescribeIndexed(query), CountComdatSymbolsLinear(query.c_str()));
        DWORD passedIndexed = 0, passedLinear = 0;
        DescribeIndexed(query, &passedIndexed);
        DescribeComdatNameLinear(query.c_str(), &passedLinear);
        EXPECT_EQ(passedIndexed, passedLinear);
    }
}

TEST_F(IndexOracleTest, AnIndexNeverAnswersForAnotherListing) {
    LoadListing("         COMDAT; sym= \"void __cdecl foo(void)\" (?foo@@YAXXZ)\r\n");
    ASSERT_FALSE(HasFatalFailure());
    BuildIndex();
    ReleaseListing();
    // A new listing, possibly at the same address: the stale index must not
    // be used.
    LoadListing("         COMDAT; sym= \"void __cdecl bar(void)\" (?bar@@YAXXZ)\r\n");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(index_.Covers(&DumpbinLines));
    const auto lookup = [this] { return LookupComdatSymbol(&DumpbinLines, &index_); };
    EXPECT_EQ(Lookup(lookup, "foo").found, 0u);
    EXPECT_EQ(Lookup(lookup, "bar").found, 1u);
}

TEST_F(IndexOracleTest, PartsEndingAnywhereGiveTheAnswersOfTheScan) {
    // Every part of the text must start where a line starts, behind a CR LF:
    // a part cut behind a lone CR or LF, or in the middle of a flag, would
    // find a line that is none or lose one. Each listing is indexed with its
    // parts' ends at every offset.
    const std::string g = "         COMDAT; sym= \"void __cdecl foo(void)\" (?foo@@YAXXZ)";
    const std::string s = "         COMDAT; sym= \"x\" (?bar@C@@QAEXXZ)";
    const std::string d = "         COMDAT; sym= \"x\" (??1C@@QAE@XZ)";
    const std::string str = "         COMDAT; sym= \"x\" (??_C@_03ABCDEFGH@ab?$AA@)";
    const std::string tpl = "         COMDAT; sym= \"x\" (??$foo@H@@YAXXZ)";
    const std::string c = "         COMDAT; sym= (_foo)";
    const struct {
        const char *what;
        std::string text;
    } kListings[] = {
        {"flags on adjacent lines", g + "\r\n" + s + "\r\n" + g + "\r\n" + d + "\r\n" + g + "\r\n"},
        {"empty lines between flags", "\r\n\r\n" + g + "\r\n\r\n\r\n" + s + "\r\n\r\n" + str + "\r\n\r\n"},
        {"lone LFs and CRs inside lines",
         g + "\n" + g + "\r\n" + s + "\r" + s + "\r\n\n" + d + "\r\r\n" + str + "\r\n"},
        {"a lone LF in front of the flag", "x\n" + g + "\r\n\n" + s + "\r\n" + "\r\n" + tpl + "\r\n"},
        {"a second flag in the line", g + " " + s + "\r\n" + s + " COMDAT; sym= (?foo@@YAXXZ)\r\n" + c + "\r\n"},
        {"a tail line with a flag", g + "\r\n" + s + "\r\n" + g},
        {"a tail line behind a lone LF", g + "\r\n" + s + "\r\n" + g + "\n"},
        {"a tail line of lone CRs and LFs", s + "\r\n\r" + g + "\n" + g + "\r"},
        {"no CR LF at all", g + "\n" + s + "\r" + g},
        {"the templates, string literals and C symbols",
         tpl + "\r\n" + str + "\r\n" + c + "\r\n" + tpl + "\r\n" + c},
    };
    const char *const kQueries[] = {"foo",  "C::bar",      "C::~C",          "`string'", "foo<int>",
                                    "_foo", "?foo@@YAXXZ", "?bar@C@@QAEXXZ", "bar",      "C"};
    for (const auto &listing : kListings) {
        SCOPED_TRACE(std::string(listing.what) + ":\n" + Escaped(listing.text));
        for (const bool withTable : {true, false}) {
            SCOPED_TRACE(withTable ? "with a line table" : "without a line table");
            LoadListing(listing.text, withTable);
            ASSERT_FALSE(HasFatalFailure());
            std::vector<DWORD> serial;
            {
                WorkerLimitScope one(1);
                BuildIndex();
                serial = index_.SymbolOffsets();
            }
            WorkerLimitScope four(4);
            for (size_t cbPart = 1; cbPart <= listing.text.size(); ++cbPart) {
                SCOPED_TRACE("parts of " + std::to_string(cbPart) + " bytes");
                cbPart_ = cbPart;
                BuildIndex();
                ASSERT_TRUE(index_.Covers(&DumpbinLines));
                // The same lines: a line cut twice would still answer as one.
                ASSERT_EQ(index_.SymbolOffsets(), serial);
                for (const char *name : kQueries) {
                    SCOPED_TRACE(name);
                    const LookupResult indexed = Indexed(name);
                    const DWORD count = DescribeIndexed(name);
                    const LookupResult linear = Lookup(LookupComdatSymbolLinear, name);
                    ASSERT_EQ(indexed.found, linear.found);
                    ASSERT_EQ(indexed.decorated, linear.decorated);
                    ASSERT_EQ(count, CountComdatSymbolsLinear(name));
                }
            }
            ReleaseListing();
        }
    }
}

// The generated listing as a whole conversion takes it: it refuses one with
// a LF alone among CR LF lines, so those LFs become blanks here (the lookup
// cases above hold the index against the scan on them).
std::string ConvertibleListing(std::string text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            text[i] = ' ';
    return text;
}

// What a whole conversion reports, line by line: the core's result, as the
// command line has it, with every line described and kept.
struct Converted {
    std::string output;
    std::string report;  // the lines, every field of each
    size_t runs = 0;     // the runs of lines: more than one when converted in parts
};
Converted ConvertBytes(const std::string &include, const std::string &listing,
                       ComdatLookupMode mode = COMDAT_LOOKUP_INDEXED, size_t cbPart = 0) {
    ConversionOptions options;
    options.lookupMode = mode;
    options.indexPartSize = cbPart;
    options.describeLines = true;
    options.keepAllLines = true;
    const ConversionResult result =
        ConvertIncludeText(BlockWithText(include), SymbolSourceOfListingText(BlockWithText(listing)), options);
    Converted converted;
    if (result.output.Data() != nullptr)
        converted.output.assign(result.output.Data(), result.output.Size());
    converted.runs = result.lines.size();
    for (const std::vector<ProtoLine> &run : result.lines)
        for (const ProtoLine &line : run) {
            std::ostringstream text;
            text << line.nLine << ' ' << line.name << ' ' << (line.symbol.empty() ? "-" : line.symbol) << ' '
                 << line.cMatches << ' ' << line.form << " [" << line.convention << "] [" << line.undecorated
                 << "] [" << line.language << "] " << line.fPassed << ' ' << line.cbStdcallArgs << '\n';
            converted.report += text.str();
        }
    return converted;
}

TEST_P(IndexSplitTest, WholeConversionsWriteAndReportTheSameEitherWay) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        Gen gen(1000 + seed);
        const std::string listing = ConvertibleListing(gen.Listing(60 + gen.Below(200)));
        std::string include;
        for (const std::string &name : gen.Queries()) {
            include +=
                (gen.Chance(50) ? "\t\t" : "") + name + (gen.Chance(50) ? " PROTO :DWORD\r\n" : " proto C\r\n");
            if (gen.Chance(30))
                include += "; not a prototype\r\n";
        }
        SCOPED_TRACE("seed " + std::to_string(1000 + seed));

        std::string outputs[2], reports[2];
        const ComdatLookupMode modes[2] = {COMDAT_LOOKUP_LINEAR, COMDAT_LOOKUP_INDEXED};
        for (int i = 0; i < 2; ++i) {
            const Converted converted = ConvertBytes(include, listing, modes[i], cbPart_);
            outputs[i] = converted.output;
            reports[i] = converted.report;
            // The dialog's path writes what the core gives.
            ASSERT_EQ(ConvertFiles(include, listing, modes[i]), outputs[i]);
        }
        ASSERT_FALSE(outputs[0].empty());
        ASSERT_EQ(outputs[1], outputs[0]);
        ASSERT_EQ(reports[1], reports[0]);
    }
}

TEST_F(IndexOracleTest, IncludesConvertedInPartsWriteAndReportWhatOneThreadDoes) {
    // Thousands of lines, so that the include is converted in parts: every
    // output byte and every line told must be those of the conversion on one
    // thread, described or not (the dialog's path), and with a name that
    // stops the parts (one too long to look up).
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        Gen gen(5000 + seed);
        const std::string listing = ConvertibleListing(gen.Listing(300));
        std::string include = "\xEF\xBB\xBF" + std::string("first PROTO :DWORD\r\n");
        while (include.size() < 200000) {
            for (const std::string &name : gen.Queries())
                include += (gen.Chance(50) ? "\t\t" : "") + name +
                           (gen.Chance(50) ? " PROTO :DWORD, :QWORD ; note\r\n" : " proto stdcall :BYTE\r\n");
            include += "; not a prototype\r\n";
        }
        const bool withLongName = seed == 4;
        if (withLongName)
            include += std::string(300, 'x') + " PROTO :DWORD\r\n";
        SCOPED_TRACE("seed " + std::to_string(5000 + seed));

        struct Run {
            unsigned workers;
            bool described;
        };
        const Run runs[] = {{1, true}, {8, true}, {3, true}, {1, false}, {8, false}};
        constexpr int kRuns = sizeof runs / sizeof *runs;
        std::string outputs[kRuns], reports[kRuns];
        int partRuns = 0;
        for (int i = 0; i < kRuns; ++i) {
            WorkerLimitScope workers(runs[i].workers);
            if (runs[i].described) {
                const Converted converted = ConvertBytes(include, listing);
                outputs[i] = converted.output;
                reports[i] = converted.report;
                partRuns += converted.runs > 1;
            } else {
                outputs[i] = ConvertFiles(include, listing);
            }
        }
        ASSERT_GT(outputs[0].size(), include.size() / 2);
        for (int i = 1; i < kRuns; ++i) {
            SCOPED_TRACE("run " + std::to_string(i));
            ASSERT_EQ(outputs[i], outputs[0]);
            if (runs[i].described) {
                ASSERT_EQ(reports[i], reports[0]);
            }
        }
        // The parts ran where nothing stopped them.
        EXPECT_EQ(partRuns, withLongName ? 0 : 2);
    }
}


TEST_P(IndexSplitTest, TheReadersCandidatesAreTheLinesTheLineTestTakes) {
    // The index files what the listing's reader yields; the linear scan
    // tests each line itself. Every line the line test takes, for a name
    // that stands behind any "(" (the "(" itself), must be one candidate,
    // with the same symbol, in listing order, whatever parts the text is
    // read in.
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        Gen gen(7000 + seed);
        const std::string text = gen.Listing(20 + gen.Below(120));
        SCOPED_TRACE("seed " + std::to_string(7000 + seed) + ", listing:\n" + Escaped(text));
        LoadListing(text);
        if (HasFatalFailure())
            return;
        std::vector<DWORD> taken;
        const DWORD cLines = DumpbinLines.cCrLfLines + DumpbinLines.cTailLines;
        for (DWORD n = 1; n <= cLines; ++n) {
            DumpbinLines.nCommand = LI_SELECT;
            DumpbinLines.nLine = n;
            ASSERT_EQ(LineIndexCommand(&DumpbinLines), 1u);
            const TextSpan symbol = ComdatLineSymbol(DumpbinLines.pLine, DumpbinLines.cchLine, "(");
            if (symbol.pText != nullptr)
                taken.push_back(static_cast<DWORD>(symbol.pText - DumpbinLines.pText));
        }
        const bool hasTailLine = DumpbinLines.cTailLines != 0;
        for (const size_t cParts : {size_t{1}, size_t{3}, size_t{16}}) {
            SCOPED_TRACE(std::to_string(cParts) + " parts");
            std::vector<DWORD> found;
            for (const std::vector<SymbolCandidate> &part :
                 ListingCandidates(DumpbinLines.pText, DumpbinLines.cbText, hasTailLine, cParts))
                for (const SymbolCandidate &candidate : part) {
                    found.push_back(candidate.offSymbol);
                    // The line it names starts behind a CR LF, or at the start.
                    const DWORD at = candidate.offLine;
                    ASSERT_TRUE(at == 0 || (at >= 2 && DumpbinLines.pText[at - 2] == '\r' &&
                                            DumpbinLines.pText[at - 1] == '\n'));
                }
            ASSERT_EQ(found, taken);
        }
        ReleaseListing();
    }
}

TEST_F(IndexOracleTest, MachineLinesAreFoundInRangesAsInOnePass) {
    // The first machine and the first other one, whatever ranges the text
    // is searched in: a machine line across a range's end, the other one in
    // the first one's range or beyond, a second header of the same machine,
    // a machine line behind the last CR LF of a text that ends in a lone LF.
    const std::string x86 = "             14C machine (x86)\r\n";
    const std::string x64 = "            8664 machine (x64)\r\n";
    const std::string arm = "            AA64 machine (ARM64)\r\n";
    const std::string g = "         COMDAT; sym= \"void __cdecl foo(void)\" (?foo@@YAXXZ)\r\n";
    const std::string notOne = "   x 14C machine (x86)\r\n";
    const std::string kListings[] = {
        g + x86 + g + x86 + g + x64 + g + arm,
        x64 + x64 + g + g + x86,
        notOne + g + x86 + notOne + arm,
        g + g + g + x86 + x86 + x86,
        g + x86 + g + "             14C machine (x86)\n" + x64.substr(0, x64.size() - 2) + "\n",
        g + g,
    };
    for (const std::string &text : kListings) {
        SCOPED_TRACE(Escaped(text));
        LoadListing(text);
        ASSERT_FALSE(HasFatalFailure());
        ListingFacts serial;
        {
            WorkerLimitScope one(1);
            ReadListingFacts(&DumpbinLines, &serial);
        }
        WorkerLimitScope four(4);
        for (size_t cbPart = 1; cbPart <= text.size(); ++cbPart) {
            SCOPED_TRACE("ranges of " + std::to_string(cbPart) + " bytes");
            ListingFacts facts;
            ReadListingFacts(&DumpbinLines, &facts, cbPart);
            ASSERT_EQ(facts.machine, serial.machine);
            ASSERT_EQ(facts.machineValue, serial.machineValue);
            ASSERT_EQ(facts.nMachineLine, serial.nMachineLine);
            ASSERT_EQ(facts.otherMachineValue, serial.otherMachineValue);
            ASSERT_EQ(facts.nOtherMachineLine, serial.nOtherMachineLine);
            ASSERT_EQ(facts.hasComdat, serial.hasComdat);
        }
        ReleaseListing();
    }
}

}  // namespace
