// The shipped example end to end, on a real object: mathlib.cpp compiled here
// for 32-bit Windows, the include converted by the built symbridge-cli with
// the shipped listing, and the result held against the object's own symbol
// table. Needs clang, llvm-nm and llvm-undname; without them it is skipped,
// loudly.
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool Found(const char *program) {
    const std::string path = program;
    return !path.empty() && path.find("NOTFOUND") == std::string::npos;
}

std::string Quote(const std::string &text) { return "'" + text + "'"; }

int Shell(const std::string &command) { return std::system(command.c_str()); }

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string FirstWord(const std::string &line) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return std::string();
    const size_t end = line.find_first_of(" \t", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The qualified name in a full undecoration such as
// "int __cdecl AddInts(int,int)" or "public: int __thiscall Acc::Total(void) const".
std::string DeclaredName(const std::string &declaration) {
    const size_t open = declaration.find('(');
    const std::string head = declaration.substr(0, open);
    const size_t blank = head.find_last_of(' ');
    return blank == std::string::npos ? head : head.substr(blank + 1);
}

class ExampleEndToEnd : public TempDirTest {};

TEST_F(ExampleEndToEnd, EveryWrittenSymbolIsInTheObjectAndEveryGlobalFunctionIsConverted) {
    for (const char *tool : {SYMBRIDGE_CLANG, SYMBRIDGE_LLVM_NM, SYMBRIDGE_LLVM_UNDNAME})
        if (!Found(tool)) {
            std::fprintf(stderr, "\n*** END-TO-END TEST NOT RUN: %s is missing (install clang and llvm) ***\n\n",
                         tool);
            GTEST_SKIP() << "clang, llvm-nm or llvm-undname missing: the example was NOT checked end to end";
        }

    const std::string examples = std::string(SYMBRIDGE_SOURCE_DIR) + "/examples";
    // The flags of examples/make-listing.sh, which made the shipped listing.
    ASSERT_EQ(Shell(Quote(SYMBRIDGE_CLANG) +
                    " --target=i686-pc-windows-msvc -O0 -ffunction-sections -fno-addrsig"
                    " -mno-incremental-linker-compatible -c " +
                    Quote(examples + "/mathlib.cpp") + " -o mathlib.obj"),
              0);
    ASSERT_EQ(Shell(Quote(SYMBRIDGE_LLVM_NM) + " --defined-only mathlib.obj > symbols.txt"), 0);
    ASSERT_EQ(Shell(Quote(SYMBRIDGE_CLI) + " --report " + Quote(examples + "/mathlib.inc") + " " +
                    Quote(examples + "/mathlib.dumpbin.txt") + " -o converted.inc 2> report.txt"),
              0)
        << ReadFileBytes("report.txt");

    // Defined function symbols of the object: "00000000 T ?AddInts@@YAHHH@Z".
    std::set<std::string> defined;
    std::vector<std::string> decorated;
    for (const std::string &line : SplitLines(ReadFileBytes("symbols.txt"))) {
        std::istringstream fields(line);
        std::string value, type, name;
        if (fields >> value >> type >> name && type == "T") {
            defined.insert(name);
            if (name[0] == '?')
                decorated.push_back(name);
        }
    }
    ASSERT_FALSE(decorated.empty());

    // The plain names of the object's global, non-member C++ functions.
    std::string names;
    for (const std::string &name : decorated)
        names += name + "\n";
    WriteFileBytes("decorated.txt", names);
    ASSERT_EQ(Shell(Quote(SYMBRIDGE_LLVM_UNDNAME) + " < decorated.txt > undecorated.txt"), 0);
    std::map<std::string, std::string> globalFunctions;  // plain name -> symbol
    std::vector<std::string> undname;
    for (const std::string &line : SplitLines(ReadFileBytes("undecorated.txt")))
        if (!line.empty())
            undname.push_back(line);
    ASSERT_EQ(undname.size(), 2 * decorated.size());  // each name echoed, then its text
    for (size_t i = 0; i + 1 < undname.size(); i += 2) {
        const std::string &text = undname[i + 1];
        const std::string name = DeclaredName(text);
        const bool member =
            text.rfind("public:", 0) == 0 || text.rfind("private:", 0) == 0 || text.rfind("protected:", 0) == 0;
        if (!member && name.find("::") == std::string::npos && name.find('<') == std::string::npos)
            globalFunctions.emplace(name, undname[i]);
    }
    ASSERT_GE(globalFunctions.size(), 8u);

    // Every decorated name written is a symbol the object defines.
    const std::vector<std::string> output = SplitLines(ReadFileBytes("converted.inc"));
    // A plain name reaches its symbol through a TEXTEQU, or for __stdcall
    // through the ALIAS of the name the assembler decorates.
    std::set<std::string> converted;
    std::map<std::string, std::string> symbolOf;
    for (const std::string &line : output) {
        if (line.rfind("\t\t", 0) != 0)
            continue;
        std::string symbol;
        const size_t at = line.find(" PROTO SysCall ");
        if (at != std::string::npos)
            symbol = line.substr(2, at - 2);
        if (line.rfind("\t\tEXTERNDEF SYSCALL ", 0) == 0 && line.size() > 5 &&
            line.compare(line.size() - 5, 5, ":NEAR") == 0)
            symbol = line.substr(20, line.size() - 25);
        if (!symbol.empty()) {
            EXPECT_EQ(defined.count(symbol), 1u) << symbol << " is not defined by mathlib.obj";
        }
        const size_t textequ = line.find(" TEXTEQU <");
        if (textequ != std::string::npos) {
            converted.insert(line.substr(2, textequ - 2));
            symbolOf[line.substr(2, textequ - 2)] = line.substr(textequ + 10, line.size() - textequ - 11);
        }
        if (line.rfind("\t\tALIAS <_", 0) == 0) {
            const std::string name = line.substr(10, line.find('@') - 10);
            converted.insert(name);
            symbolOf[name] = line.substr(line.find("= <") + 3, line.size() - line.find("= <") - 4);
        }
    }

    // Every prototype of a global function was converted, to a symbol of that
    // very function.
    size_t checked = 0;
    for (const std::string &line : SplitLines(ReadFileBytes(examples + "/mathlib.inc"))) {
        if (line.find("PROTO") == std::string::npos && line.find("proto") == std::string::npos)
            continue;
        const std::string name = FirstWord(line);
        const auto global = globalFunctions.find(name);
        if (global == globalFunctions.end())
            continue;
        ++checked;
        EXPECT_EQ(converted.count(name), 1u) << name << " was not converted";
        bool sameFunction = false;
        if (symbolOf.count(name) != 0) {
            const std::string &symbol = symbolOf[name];
            const auto undecorated = std::find(undname.begin(), undname.end(), symbol);
            sameFunction = undecorated != undname.end() && DeclaredName(*(undecorated + 1)) == name;
        }
        EXPECT_TRUE(sameFunction) << name << " was converted to another function's symbol";
    }
    EXPECT_GE(checked, 8u);
}

}  // namespace
