// The reader of decorated names against LLVM's undecorator, on every C++
// symbol of the fixtures the build compiles for x86 and x64 and of the
// undecorator's table: the parameter list it reads must be the one
// llvm-undname prints (as many parameters, each of the argument type its
// text names), and the complete text it spells must be llvm-undname's.
// The texts were made on the build machine, so the Windows build under
// Wine reads the very same answers.
#include "protoconv/geninclude.h"
#include "protoconv/gennames.h"
#include "protoconv/signature.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kFixtures = SYMBRIDGE_GENERATE_FIXTURES;

struct Pair {
    std::string decorated;
    std::string text;
};

std::vector<Pair> ReadPairs(const std::string &path) {
    std::vector<Pair> pairs;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            pairs.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return pairs;
}

std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    while (!s.empty() && s.front() == ' ')
        s.erase(s.begin());
    return s;
}

// The text with the words given dropped wherever they stand alone.
std::string WithoutWords(const std::string &text, std::initializer_list<const char *> words) {
    std::istringstream in(text);
    std::string word, out;
    while (in >> word) {
        bool drop = false;
        for (const char *w : words)
            if (word == w)
                drop = true;
        if (!drop)
            out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

// The argument type the table gives a type written as C++ text, worked out
// from the text alone; "ANY" where no type of the table fits.
std::string ScalarOfText(const std::string &text) {
    static const std::pair<const char *, const char *> kTable[] = {
        {"bool", "BYTE"},           {"unsigned char", "BYTE"},
        {"char8_t", "BYTE"},        {"char", "SBYTE"},
        {"signed char", "SBYTE"},   {"short", "SWORD"},
        {"unsigned short", "WORD"}, {"wchar_t", "WORD"},
        {"char16_t", "WORD"},       {"int", "SDWORD"},
        {"long", "SDWORD"},         {"unsigned int", "DWORD"},
        {"unsigned long", "DWORD"}, {"char32_t", "DWORD"},
        {"__int64", "SQWORD"},      {"unsigned __int64", "QWORD"},
        {"float", "REAL4"},         {"double", "REAL8"},
        {"long double", "REAL8"},
    };
    const std::string bare = WithoutWords(text, {"const", "volatile"});
    for (const auto &row : kTable)
        if (bare == row.first)
            return row.second;
    if (bare.rfind("enum ", 0) == 0)
        return "SDWORD";
    return "ANY";
}

std::string TypeOfText(const std::string &param) {
    const std::string text = Trim(param);
    if (text == "...")
        return "VARARG";
    if (text.find("::*") != std::string::npos)
        return "ANY";
    // A pointer or reference: the text ends in its declarator, after the
    // pointee (a function or an array pointer holds it in parentheses).
    if (text.find('(') != std::string::npos)
        return "PTR";
    size_t end = text.size();
    std::string declarator;
    while (end > 0) {
        const std::string head = text.substr(0, end);
        if (head.size() >= 1 && (head.back() == '*' || head.back() == '&')) {
            declarator += head.back();
            --end;
        } else if (head.size() >= 6 && head.compare(head.size() - 5, 5, "const") == 0 &&
                   (head[head.size() - 6] == '*' || head[head.size() - 6] == '&')) {
            end -= 5;
        } else if (head.size() >= 9 && head.compare(head.size() - 8, 8, "volatile") == 0 &&
                   (head[head.size() - 9] == '*' || head[head.size() - 9] == '&' ||
                    head[head.size() - 9] == ' ')) {
            if (head[head.size() - 9] == ' ' && declarator.empty())
                break;
            end -= 8;
        } else if (head.back() == ' ' && !declarator.empty()) {
            --end;
        } else {
            break;
        }
    }
    if (declarator.empty())
        return ScalarOfText(text);
    // "&&" is one reference; any second "*" makes a pointer to a pointer.
    const bool single = declarator == "*" || declarator == "&" || declarator == "&&";
    const std::string scalar = ScalarOfText(text.substr(0, end));
    return single && scalar != "ANY" ? "PTR " + scalar : "PTR";
}

// The parameters of the function's text, behind its qualified name (and a
// thunk's adjustments, "`adjustor{4}'").
bool ParamsOfText(const std::string &text, const std::string &name, std::vector<std::string> *pParams) {
    size_t at = text.find(name + "(");
    size_t k = at + name.size() + 1;
    if (at == std::string::npos) {
        at = text.find(name + "`");
        const size_t quote = at == std::string::npos ? at : text.find("'(", at);
        if (quote == std::string::npos)
            return false;
        k = quote + 2;
    }
    int depth = 0;
    std::string current;
    for (; k < text.size(); ++k) {
        const char c = text[k];
        if ((c == ')' || c == '>') && depth == 0)
            break;
        if (c == '(' || c == '<')
            ++depth;
        if (c == ')' || c == '>')
            --depth;
        if (c == ',' && depth == 0) {
            pParams->push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    if (Trim(current) != "void")
        pParams->push_back(current);
    return true;
}

struct Listed {
    std::string file;
    std::string machine;
};

std::vector<Listed> ListedPairs() {
    std::vector<Listed> listed;
    std::ifstream in(kFixtures + "/pairs-list.txt");
    std::string file, machine;
    while (in >> file >> machine)
        listed.push_back({file, machine});
    return listed;
}

TEST(ReaderAgainstUndname, ReadsEveryFixtureSymbolAsLlvmUndnameDoes) {
    const std::vector<Listed> listed = ListedPairs();
    ASSERT_GE(listed.size(), 9u) << "no list of fixtures in " << kFixtures;
    size_t functions = 0, variables = 0, made = 0;
    for (const Listed &l : listed) {
        const std::vector<Pair> pairs = ReadPairs(kFixtures + "/" + l.file);
        SCOPED_TRACE(l.file);
        EXPECT_FALSE(pairs.empty());
        for (const Pair &p : pairs) {
            SCOPED_TRACE(p.decorated + "  is  " + p.text);
            const DecoratedSymbol d = ReadDecoratedName(p.decorated);
            ASSERT_NE(d.kind, DecoratedKind::Unreadable) << d.problem;
            if (d.kind == DecoratedKind::CompilerMade) {
                // What no source declares: LLVM names them with a quoted
                // word (`vftable', a local scope) or a literal's text.
                EXPECT_TRUE(p.text.find('`') != std::string::npos || p.text.find('"') != std::string::npos);
                ++made;
                continue;
            }
            EXPECT_EQ(d.complete, p.text);
            if (d.kind == DecoratedKind::Variable) {
                ++variables;
                continue;
            }
            ++functions;
            std::vector<std::string> texts;
            ASSERT_TRUE(ParamsOfText(p.text, d.qualifiedName, &texts)) << "no '" << d.qualifiedName << "('";
            ASSERT_EQ(d.params.size(), texts.size());
            for (size_t k = 0; k < texts.size(); ++k) {
                SCOPED_TRACE("parameter " + std::to_string(k + 1) + ": " + texts[k]);
                EXPECT_EQ(d.params[k].Fits() ? d.params[k].Text() : "ANY", TypeOfText(texts[k]));
            }
        }
    }
    // The fixtures hold all three kinds in numbers: a list that lost them
    // would pass with nothing compared.
    EXPECT_GE(functions, 200u);
    EXPECT_GE(variables, 20u);
    EXPECT_GE(made, 20u);
}

// An include of every C++ symbol of the fixtures of one machine at once
// (the overloads, templates, structors, operators and compiler-made symbols
// of several objects): it is what the assembler takes. Each line within
// its limit, each name an identifier of at most 247 characters, not
// reserved and given once, and the names those the conversion looks up.
TEST(ReaderAgainstUndname, AnIncludeOfEveryFixtureSymbolIsUsable) {
    std::map<std::string, GenerateRequest> requests;
    for (const Listed &l : ListedPairs()) {
        GenerateRequest &request = requests[l.machine];
        request.inputName = "fixtures-" + l.machine + ".lib";
        request.machine = l.machine == "x64" ? MACHINE_X64 : MACHINE_X86;
        for (const Pair &p : ReadPairs(kFixtures + "/" + l.file))
            request.candidates.push_back(
                {p.decorated, ReadDecoratedName(p.decorated).kind != DecoratedKind::Variable});
    }
    ASSERT_EQ(requests.size(), 2u);
    for (const auto &entry : requests) {
        SCOPED_TRACE(entry.first);
        const GenerateRequest &request = entry.second;
        const GenerateResult result = GenerateInclude(request, [](const std::string &) { return std::string(); });
        ASSERT_FALSE(result.Empty());
        EXPECT_GE(result.functions, 100u);
        std::set<std::string> distinct;
        for (const GenerateCandidate &c : request.candidates)
            distinct.insert(c.symbol);
        EXPECT_EQ(result.functions + result.variables + result.leftOut, distinct.size());
        ASSERT_GE(result.bytes.size(), 2u);
        EXPECT_EQ(result.bytes.substr(result.bytes.size() - 2), "\r\n");
        std::set<std::string> names;
        size_t start = 0;
        while (start < result.bytes.size()) {
            const size_t end = result.bytes.find("\r\n", start);
            ASSERT_NE(end, std::string::npos);
            const std::string line = result.bytes.substr(start, end - start);
            start = end + 2;
            EXPECT_LE(line.size() + 2, kLongestIncludeLine) << line.substr(0, 80);
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
            // A name stands before its TEXTEQU, or, for x86 __stdcall,
            // before the PROTO of its own.
            size_t at = line.find(" TEXTEQU <");
            if (at == std::string::npos && line.rfind("\t\t?", 0) != 0)
                at = line.find(" PROTO STDCALL ");
            if (at == std::string::npos)
                continue;
            const std::string name = line.substr(2, at - 2);
            SCOPED_TRACE(name);
            EXPECT_EQ(CollapseToIdentifier(name), name);
            EXPECT_LE(name.size(), kLongestGeneratedName);
            EXPECT_FALSE(IsAssemblerReservedWord(name));
            EXPECT_TRUE(names.insert(name).second);
        }
        // Every C++ function and variable gets its name.
        EXPECT_EQ(names.size(), result.functions + result.variables);
        std::set<std::string> generated;
        for (const GeneratedName &g : GeneratedNames(request))
            generated.insert(g.name);
        EXPECT_EQ(generated, names);
    }
}

// The oracle's own reading of the texts, so that a fault in it cannot hide
// one of the reader.
TEST(ReaderAgainstUndname, TheTextOracleReadsTheTable) {
    const std::pair<const char *, const char *> kCases[] = {
        {"int", "SDWORD"},
        {"unsigned __int64", "QWORD"},
        {"enum Color", "SDWORD"},
        {"struct Point", "ANY"},
        {"int const &", "PTR SDWORD"},
        {"int &&", "PTR SDWORD"},
        {"int *const", "PTR SDWORD"},
        {"char volatile *", "PTR SBYTE"},
        {"int **", "PTR"},
        {"void *", "PTR"},
        {"struct Counter *", "PTR"},
        {"int (__cdecl *)(int)", "PTR"},
        {"int (*)[4]", "PTR"},
        {"int Point::*", "ANY"},
        {"...", "VARARG"},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(TypeOfText(c.first), c.second) << c.first;
}

}  // namespace
