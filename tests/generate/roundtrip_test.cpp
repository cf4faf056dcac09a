// A hand-written include that names the functions by their generated names
// converts to the very lines the generated include writes for them: for
// every input of the generated include's golden cases (objects, libraries,
// import libraries and listings of both machines), the include is
// generated, each of its functions gets the prototype line a user would
// write under its generated name, and the include of those lines is
// converted with the same input, by the index and by the linear lookup.
#include "protoconv/comdat_index.h"
#include "protoconv/conversion.h"
#include "protoconv/geninclude.h"
#include "protoconv/gennames.h"
#include "protoconv/symbolsource.h"
#include "support/convert_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kGenerated = SYMBRIDGE_GENERATE_FIXTURES;
const std::string kReader = SYMBRIDGE_COFF_FIXTURES;
const std::string kCases = SYMBRIDGE_GENERATE_CASES;

struct Case {
    std::string name;
    std::string path;
};

// The inputs of the golden cases, each once (the cases with options read
// inputs of other cases).
std::vector<Case> Cases() {
    std::vector<Case> cases;
    std::ifstream in(kCases);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string name, input, option;
        words >> name >> input;
        if (words >> option)
            continue;
        if (input.compare(0, 4, "gen/") == 0)
            input = kGenerated + "/" + input.substr(4);
        else if (input.compare(0, 5, "coff/") == 0)
            input = kReader + "/" + input.substr(5);
        cases.push_back({name, input});
    }
    return cases;
}

std::string ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// One function of the generated include, and what a user writes for it.
struct Written {
    std::string hand;    // the prototype line, without its CR LF
    std::string lines;   // what the include writes for it, CR LF ends
    std::string name;    // its generated name ("" for a C function under its own)
    std::string symbol;  // its C++ symbol ("" for a C function)
    bool exact = false;  // the conversion writes lines itself: the include's
};

bool StartsWith(const std::string &s, const std::string &head) { return s.compare(0, head.size(), head) == 0; }
bool EndsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// True when the conversion writes the x64 PROTO form for the symbol, as the
// generated include does: for __cdecl only (the include writes it for every
// x64 convention but __vectorcall; __stdcall is only ever spelled on x64 by
// hand, as the import fixture's definitions do).
bool ConvertsToX64Proto(const std::string &symbol) {
    char text[kCompleteTextSize];
    const DWORD n = UndecorateShared(symbol.c_str(), text, sizeof text, 0);
    return std::string(text, n).find("__cdecl ") != std::string::npos;
}

// The functions of the include, but those written for symbols of data (a
// constant's import), which no lookup chooses.
std::vector<Written> FunctionsOf(const std::string &include, const std::set<std::string> &data) {
    std::vector<std::vector<std::string>> groups;
    bool inGroup = false;
    for (size_t at = 0; at < include.size();) {
        const size_t end = include.find("\r\n", at);
        const std::string line = include.substr(at, end - at);
        at = end == std::string::npos ? include.size() : end + 2;
        if (!StartsWith(line, "\t\t")) {
            inGroup = false;
            continue;
        }
        if (!inGroup)
            groups.emplace_back();
        inGroup = true;
        groups.back().push_back(line.substr(2));
    }
    std::vector<Written> functions;
    for (const std::vector<std::string> &g : groups) {
        Written w;
        for (const std::string &line : g)
            w.lines += "\t\t" + line + "\r\n";
        if (g.size() == 1) {
            // A C function under its own name: the line is its own.
            w.hand = "\t\t" + g[0];
            w.exact = true;
        } else if (g.size() == 3) {
            // name PROTO STDCALL args; EXTERNDEF SYSCALL sym:NEAR; ALIAS.
            w.hand = "\t\t" + g[0];
            w.name = g[0].substr(0, g[0].find(' '));
            w.symbol = g[1].substr(18, g[1].size() - 18 - 5);
            w.exact = true;
        } else {
            const size_t teq = g[1].find(" TEXTEQU <");
            w.name = g[1].substr(0, teq);
            w.symbol = g[1].substr(teq + 10, g[1].size() - teq - 11);
            if (w.symbol[0] != '?')
                continue;  // a C function under another name: the lookup passes C symbols over
            if (StartsWith(g[0], w.symbol + " PROTO SysCall ")) {
                w.hand = w.name + " PROTO C " + g[0].substr(w.symbol.size() + 15);
                w.exact = true;
            } else if (StartsWith(g[0], w.symbol + " PROTO ")) {
                w.hand = w.name + " PROTO " + g[0].substr(w.symbol.size() + 7);
                w.exact = ConvertsToX64Proto(w.symbol);
            } else if (EndsWith(g[0], ":NEAR") || EndsWith(g[0], ":PROC")) {
                // Called by hand: the conversion writes its convention's form.
                w.hand = w.name + " PROTO C";
            } else {
                continue;  // a variable
            }
        }
        if (data.count(w.symbol) == 0)
            functions.push_back(w);
    }
    return functions;
}

struct Converted {
    std::string output;
    std::vector<std::string> symbols;  // of each prototype line, "" when copied
};

Converted Convert(const std::string &include, const std::string &input, ComdatLookupMode mode) {
    const ConversionResult result = ConvertBytes(include, input, mode);
    Converted c;
    if (result.output.Data() != nullptr)
        c.output.assign(result.output.Data(), result.output.Size());
    for (const std::vector<ProtoLine> &run : result.lines)
        for (const ProtoLine &line : run)
            c.symbols.push_back(line.symbol);
    return c;
}

// The include generated from the input, written by hand under its
// generated names, converts to its lines.
void ExpectRoundTrip(const std::string &input) {
    SymbolSource source;
    std::string problem;
    ASSERT_TRUE(
        ReadSymbolSource(reinterpret_cast<const unsigned char *>(input.data()), input.size(), &source, &problem))
        << problem;
    // As the command line's --generate reads its input.
    GenerateRequest request;
    request.machine = source.facts.machine;
    for (const SymbolCandidateOf &c : source.candidates)
        if (c.kind != SYMBOL_OTHER)
            request.candidates.push_back({std::string(c.name), c.kind != SYMBOL_DATA});
    // Every name starts with a base its candidate is read to have.
    std::set<std::string> codeSymbols;
    for (const GenerateCandidate &c : request.candidates)
        if (c.code)
            codeSymbols.insert(c.symbol);
    std::vector<std::string> bases;
    for (const GeneratedName &g : GeneratedNames(request)) {
        PossibleBasesOf(g.symbol, codeSymbols.count(g.symbol) != 0, request.machine, &bases);
        const bool starts = std::any_of(bases.begin(), bases.end(), [&](const std::string &base) {
            return g.name.compare(0, base.size(), base) == 0 &&
                   (g.name.size() == base.size() || g.name[base.size()] == '_' ||
                    base.size() == kLongestGeneratedBase);
        });
        EXPECT_TRUE(starts) << g.symbol << " " << g.name;
    }
    std::set<std::string> data;
    for (const SymbolCandidateOf &c : source.candidates)
        if (c.kind == SYMBOL_DATA)
            data.emplace(c.name);
    const GenerateResult generated = GenerateInclude(request, UndecorateFn());
    const std::vector<Written> functions = FunctionsOf(generated.bytes, data);
    ASSERT_GE(functions.size(), 3u);

    std::string hand, want;
    for (const Written &w : functions) {
        hand += w.hand + "\r\n";
        want += w.exact ? w.lines : "";
    }
    const Converted indexed = Convert(hand, input, COMDAT_LOOKUP_INDEXED);
    const Converted linear = Convert(hand, input, COMDAT_LOOKUP_LINEAR);
    EXPECT_EQ(indexed.output, linear.output);
    EXPECT_EQ(indexed.symbols, linear.symbols);
    ASSERT_EQ(indexed.symbols.size(), functions.size());
    size_t checked = 0;
    for (size_t k = 0; k < functions.size(); ++k) {
        const Written &w = functions[k];
        SCOPED_TRACE(w.hand);
        EXPECT_EQ(indexed.symbols[k], w.symbol);
        if (!w.exact) {
            EXPECT_NE(indexed.output.find("\t\t" + w.name + " TEXTEQU <" + w.symbol + ">\r\n"), std::string::npos);
        }
        checked += w.symbol.empty() ? 0 : 1;
    }
    EXPECT_GE(checked, 2u);

    // The lines with a prototype, alone, convert to the include's bytes.
    std::string exactHand;
    for (const Written &w : functions)
        if (w.exact)
            exactHand += w.hand + "\r\n";
    EXPECT_EQ(Convert(exactHand, input, COMDAT_LOOKUP_INDEXED).output, want);
    EXPECT_EQ(Convert(exactHand, input, COMDAT_LOOKUP_LINEAR).output, want);
}

class RoundTripTest : public testing::TestWithParam<Case> {};

TEST_P(RoundTripTest, GeneratedNamesWrittenByHandConvertToTheGeneratedLines) {
    const std::string input = ReadBytes(GetParam().path);
    ASSERT_FALSE(input.empty()) << GetParam().path;
    ExpectRoundTrip(input);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RoundTripTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case> &info) {
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });


// Listings whose symbols the reader names by words of its own (operators,
// structors, anonymous namespaces, template arguments), by none (a
// function named "_") or as C functions, each beside plain symbols whose
// names meet theirs: the lookup finds a name's rivals however their
// symbols spell their names.
struct ListingCase {
    const char *name;
    bool x64;
    std::vector<std::string> symbols;
};

std::string ListingOf(const ListingCase &c) {
    std::string text = "Dump of file case.obj\r\n\r\nFILE HEADER VALUES\r\n";
    text += c.x64 ? "            8664 machine (x64)\r\n" : "             14C machine (x86)\r\n";
    for (const std::string &symbol : c.symbols)
        text += "         COMDAT; sym= " + (symbol[0] == '?' ? "(" + symbol + ")" : symbol) + "\r\n";
    return text;
}

void PrintTo(const ListingCase &c, std::ostream *os) { *os << c.name; }

class RoundTripListingTest : public testing::TestWithParam<ListingCase> {};

TEST_P(RoundTripListingTest, NamesMeetAcrossTheFormsOfTheirSymbols) { ExpectRoundTrip(ListingOf(GetParam())); }

const ListingCase kListingCases[] = {
    {"Operators",
     false,
     {"??HCounter@@QAEHH@Z", "??GCounter@@QAEHH@Z", "?Counter_operator@@YAHH@Z", "?Counter@@YAHH@Z",
      "??YCounter@@QAEAAV0@H@Z", "?operator_int@@YAHXZ"}},
    {"Structors",
     false,
     {"??0Counter@@QAE@H@Z", "??1Counter@@QAE@XZ", "?Counter_Counter@@YAHXZ", "?Counter@Counter@@QAEHH@Z",
      "??0Box@geo@@QAE@XZ", "?geo_Box_Box@@YAHH@Z"}},
    {"AnonymousNamespaces",
     false,
     {"?Area@?A0x1234abcd@@YAHHH@Z", "?anonymous_namespace_Area@@YAHXZ", "?Area@geo@@YAHHH@Z",
      "?Twice@?A0x99@geo@@YAHH@Z", "?geo_anonymous_namespace_Twice@@YAHH@Z"}},
    {"Templates",
     false,
     {"??$MaxOf@H@@YAHHH@Z", "??$MaxOf@N@@YANNN@Z", "?MaxOf_int@@YAHXZ", "?get@?$Box@H@@QAEHXZ",
      "?Box_int_get@@YAHH@Z", "??$MaxOf@UBox@@@@YAHH@Z", "?MaxOf_Box@@YAHN@Z"}},
    {"UnderscoreOnly",
     false,
     {"?_@@YAHH@Z", "?_@@YAHN@Z", "?__@@YAHXZ", "?_@geo@@YAHH@Z", "?geo__@@YAHXZ", "?Plain@@YAHH@Z"}},
    {"CFunctionsX86",
     false,
     {"_CFunc@8", "?CFunc@@YAHH@Z", "@Fast@8", "?Fast@@YAHN@Z", "_cdeclf", "?cdeclf@@YAHXZ", "?Other@@YAHH@Z"}},
    {"CFunctionsX64",
     true,
     {"CFunc", "?CFunc@@YAHH@Z", "?CFunc@@YAHN@Z", "Vec@@16", "?Vec@@YAHH@Z", "?Other@@YAHH@Z"}},
};

INSTANTIATE_TEST_SUITE_P(Kinds, RoundTripListingTest, testing::ValuesIn(kListingCases),
                         [](const testing::TestParamInfo<ListingCase> &info) { return info.param.name; });

}  // namespace
