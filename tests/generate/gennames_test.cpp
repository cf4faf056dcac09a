// The names of a generated include: the collapse of qualified names, the
// collisions, the assembler's reserved words and the length cut, and the
// promise behind them all: every name a valid identifier of at most 247
// characters, never reserved, unique in its include.
#include "protoconv/gennames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(CollapseToIdentifier, MakesTheQualifiedNameAnIdentifier) {
    const std::pair<const char *, const char *> kCases[] = {
        {"Scale", "Scale"},
        {"geo::Area", "geo_Area"},
        {"Counter::Twice", "Counter_Twice"},
        {"MaxOf<int>", "MaxOf_int"},
        {"Box<struct Box<int> >::get", "Box_Box_int_get"},
        {"Box<struct Box<int>>::get", "Box_Box_int_get"},
        {"Box<class Box<union U>>::get", "Box_Box_U_get"},
        {"Counter::~Counter", "Counter_Counter"},
        {"Counter::operator+=", "Counter_operator"},
        {"Op::operator bool", "Op_operator_bool"},
        {"`anonymous namespace'::Hidden", "anonymous_namespace_Hidden"},
        {"Pack<int, double, char *>", "Pack_int_double_char"},
        {"Fix<-3>::f", "Fix_3_f"},
        // Only a whole tag word is dropped, and only its "_" made here goes.
        {"Mystruct Box", "Mystruct_Box"},
        {"F<enum Color>", "F_Color"},
        {"_private", "_private"},
        {"trailing_", "trailing_"},
        {"::x::", "x"},
        {"`1'::f", "_1_f"},
        {"<>", ""},
        {"", ""},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(CollapseToIdentifier(c.first), c.second) << c.first;
}

TEST(AssemblerReservedWords, AreReservedInAnyLetterCase) {
    for (const char *word :
         {"add",     "ADD",    "Add",   "div",     "mask",      "Mask",   "width",   "size",   "type",
          "name",    "length", "eax",   "EAX",     "rax",       "r15d",   "xmm15",   "ymm0",   "st",
          "cs",      "invoke", "proto", "TEXTEQU", "externdef", "option", "casemap", "c",      "stdcall",
          "syscall", "vararg", "label", "nothing", "real8",     "sdword", "ptr",     "offset", "addr",
          "fld",     "cmovz",  "movsd", "vaddps",  "end"})
        EXPECT_TRUE(IsAssemblerReservedWord(word)) << word;
    for (const char *word :
         {"Scale", "adds", "add_", "geo_Area", "Counter", "xmm32", "masked", "_add", "", "a", "names"})
        EXPECT_FALSE(IsAssemblerReservedWord(word)) << word;
    // The table is upper case, sorted and free of repeats, so that the
    // lookup's folded binary search finds every word.
    const std::vector<std::string_view> &table = AssemblerReservedWords();
    EXPECT_GT(table.size(), 1000u);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
    EXPECT_EQ(std::adjacent_find(table.begin(), table.end()), table.end());
    for (std::string_view w : table) {
        ASSERT_FALSE(w.empty());
        for (char c : w)
            ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') << w;
        EXPECT_TRUE(IsAssemblerReservedWord(w)) << w;
    }
}

TEST(Fnv1a32, IsTheStandardHash) {
    EXPECT_EQ(Fnv1a32(""), 0x811c9dc5u);
    EXPECT_EQ(Fnv1a32("a"), 0xe40c292cu);
    EXPECT_EQ(Fnv1a32("foobar"), 0xbf9cf968u);
}

struct NamingCase {
    const char *what;
    std::vector<NameRequest> requests;
    std::vector<std::string> names;
};

TEST(GenerateNames, FollowsTheRulesInTheirOrder) {
    const std::string x300(300, 'x');
    const std::string x247(247, 'y');
    const std::string longDecorated = "?" + x300 + "@@YAXXZ";
    char hash[9];
    std::snprintf(hash, sizeof hash, "%08x", static_cast<unsigned>(Fnv1a32(longDecorated)));
    const std::vector<NamingCase> kCases = {
        {"a global function keeps its name", {{"Scale", "?Scale@@YAHH@Z", {"SDWORD"}}}, {"Scale"}},
        {"overloads tell their types",
         {{"Scale", "?Scale@@YAHH@Z", {"SDWORD"}}, {"Scale", "?Scale@@YANN@Z", {"REAL8"}}},
         {"Scale_SDWORD", "Scale_REAL8"}},
        {"a constructor and a destructor",
         {{"Counter::Counter", "??0Counter@@QAE@H@Z", {"SDWORD"}},
          {"Counter::~Counter", "??1Counter@@QAE@XZ", {}}},
         {"Counter_Counter_SDWORD", "Counter_Counter_void"}},
        {"blanks of a type, and parameters without one",
         {{"f", "?f@@YAXPAH@Z", {"PTR SDWORD", "ANY"}}, {"f", "?f@@YAXXZ", {}}},
         {"f_PTR_SDWORD_ANY", "f_void"}},
        {"a function and a variable",
         {{"Gauge", "?Gauge@@3HA", {"SDWORD"}}, {"Gauge", "?Gauge@@YAXH@Z", {"SDWORD"}}},
         {"Gauge_SDWORD", "Gauge_SDWORD_2"}},
        {"still equal: numbered in input order after the first",
         {{"n::f", "?f@n@@YAXH@Z", {"SDWORD"}},
          {"n<int>::f", "?f@?$n@H@@YAXH@Z", {"SDWORD"}},
          {"n<char>::f", "?f@?$n@D@@YAXH@Z", {"SDWORD"}},
          {"n::f", "?f@n@@YAXN@Z", {"REAL8"}}},
         {"n_f_SDWORD", "n_int_f", "n_char_f", "n_f_REAL8"}},
        {"numbers in input order",
         {{"a::f", "1", {"SDWORD"}}, {"a<>::f", "2", {"SDWORD"}}, {"a::f<>", "3", {"SDWORD"}}},
         {"a_f_SDWORD", "a_f_SDWORD_2", "a_f_SDWORD_3"}},
        {"reserved words in any case",
         {{"add", "1", {}}, {"Mask", "2", {}}, {"ns::NAME", "3", {}}},
         {"add_", "Mask_", "ns_NAME"}},
        {"a reserved word that meets a name with its underscore",
         {{"add", "1", {"SDWORD"}}, {"add_", "2", {"SDWORD"}}},
         {"add_", "add__2"}},
        {"a number that meets a name that has it",
         {{"f", "1", {"SDWORD"}}, {"f", "2", {"SDWORD"}}, {"f_SDWORD_2", "3", {}}},
         {"f_SDWORD", "f_SDWORD_2", "f_SDWORD_2_2"}},
        {"the length cut",
         {{x300, longDecorated, {}}, {x247, "?y@@YAXXZ", {}}},
         {x300.substr(0, 238) + "_" + hash, x247}},
        {"nothing left of the name",
         {{"<>", "?<>@@YAXXZ", {}}},
         {"_" +
          [] {
              char h[9];
              std::snprintf(h, sizeof h, "%08x", static_cast<unsigned>(Fnv1a32("?<>@@YAXXZ")));
              return std::string(h);
          }()}},
    };
    for (const NamingCase &c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GenerateNames(c.requests), c.names);
    }
}

bool IsIdentifier(const std::string &name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// Requests drawn from pieces that meet every rule at once (reserved words,
// overloads, names that already end as a suffix would, long and empty
// names), from a fixed seed: every name must still be an identifier the
// assembler takes, and unique.
TEST(GenerateNames, EveryNameIsAValidUniqueUnreservedIdentifier) {
    const std::vector<std::string> pieces = {
        "add",
        "ADD",
        "Scale",
        "Scale_SDWORD",
        "geo::Area",
        "Box<struct Box<int> >::get",
        "Counter::operator+=",
        "name",
        "name_",
        "_2",
        "f_void",
        "<>",
        "`1'",
        "9lives",
        "mask",
        "Counter::~Counter",
        "Counter::Counter",
        std::string(246, 'q'),
        std::string(247, 'q'),
        std::string(300, 'q'),
        std::string(238, 'q') + "_2",
    };
    const std::vector<std::vector<std::string>> types = {{}, {"SDWORD"}, {"PTR SDWORD"}, {"ANY", "VARARG"}, {"2"}};
    std::mt19937 random(24);
    for (int round = 0; round < 200; ++round) {
        std::vector<NameRequest> requests;
        const size_t n = 1 + random() % 40;
        for (size_t k = 0; k < n; ++k) {
            NameRequest r;
            r.qualifiedName = pieces[random() % pieces.size()];
            if (random() % 3 == 0)
                r.qualifiedName += "::" + pieces[random() % pieces.size()];
            r.types = types[random() % types.size()];
            r.decorated = "?" + std::to_string(random() % 5) + r.qualifiedName;
            requests.push_back(r);
        }
        const std::vector<std::string> names = GenerateNames(requests);
        ASSERT_EQ(names.size(), requests.size());
        std::set<std::string> unique;
        for (const std::string &name : names) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(IsIdentifier(name));
            EXPECT_LE(name.size(), kLongestGeneratedName);
            EXPECT_FALSE(IsAssemblerReservedWord(name));
            EXPECT_TRUE(unique.insert(name).second) << "twice in round " << round;
        }
        // The names depend on the requests alone.
        EXPECT_EQ(GenerateNames(requests), names);
    }
}

// The conversion names only the requests linked by their bases to a
// generated name's: those, named among themselves in input order, must get
// the names they get among all, whatever the others (names that meet after
// a suffix, a number, a reserved word's mark or the length cut; empty
// names).
TEST(BasesOfCollapsed, LinkedRequestsAreNamedAsAmongAll) {
    const std::vector<std::string> pieces = {"Scale",
                                             "Scale_SDWORD",
                                             "Scale_SDWORD_2",
                                             "geo::Area",
                                             "geo_Area",
                                             "geo_Area_SDWORD",
                                             "add",
                                             "add_",
                                             "ANY",
                                             "ANY_SDWORD",
                                             "<>",
                                             "9lives",
                                             "_9lives",
                                             "OS::DOS",
                                             "f_void",
                                             std::string(230, 'k'),
                                             std::string(230, 'k') + "::x",
                                             std::string(300, 'k'),
                                             std::string(225, 'k') + "_z",
                                             "_"};
    const std::vector<std::vector<std::string>> types = {{}, {"SDWORD"}, {"SDWORD", "2"}, {"ANY"}};
    std::mt19937 random(7);
    const auto linked = [](const std::string &a, const std::string &b) {
        const std::string &s = a.size() <= b.size() ? a : b, &l = a.size() <= b.size() ? b : a;
        return l.compare(0, s.size(), s) == 0 && (l.size() == s.size() || l[s.size()] == '_');
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<NameRequest> requests;
        const size_t n = 1 + random() % 30;
        std::vector<std::vector<std::string>> bases(n);
        for (size_t k = 0; k < n; ++k) {
            NameRequest r;
            r.qualifiedName = pieces[random() % pieces.size()];
            r.types = types[random() % types.size()];
            r.decorated = "?" + std::to_string(random() % 4) + r.qualifiedName;
            BasesOfCollapsed(CollapseToIdentifier(r.qualifiedName), r.decorated, &bases[k]);
            requests.push_back(r);
        }
        const std::vector<std::string> names = GenerateNames(requests);
        // The parts, by linking bases until nothing more joins.
        std::vector<size_t> part(n);
        for (size_t k = 0; k < n; ++k)
            part[k] = k;
        for (bool joined = true; joined;) {
            joined = false;
            for (size_t a = 0; a < n; ++a)
                for (size_t b = 0; b < n; ++b)
                    for (const std::string &x : bases[a])
                        for (const std::string &y : bases[b])
                            if (part[a] != part[b] && linked(x, y)) {
                                const size_t from = std::max(part[a], part[b]), to = std::min(part[a], part[b]);
                                for (size_t &p : part)
                                    p = p == from ? to : p;
                                joined = true;
                            }
        }
        for (size_t first = 0; first < n; ++first) {
            std::vector<NameRequest> group;
            std::vector<size_t> at;
            for (size_t k = 0; k < n; ++k)
                if (part[k] == first) {
                    group.push_back(requests[k]);
                    at.push_back(k);
                }
            const std::vector<std::string> among = GenerateNames(group);
            for (size_t g = 0; g < at.size(); ++g) {
                SCOPED_TRACE(requests[at[g]].qualifiedName);
                EXPECT_EQ(among[g], names[at[g]]) << "round " << round;
                // And every name starts with a base of its request.
                bool starts = false;
                for (const std::string &base : bases[at[g]])
                    starts = starts || (names[at[g]].compare(0, base.size(), base) == 0 &&
                                        (names[at[g]].size() == base.size() || names[at[g]][base.size()] == '_' ||
                                         base.size() == kLongestGeneratedBase));
                EXPECT_TRUE(starts) << names[at[g]];
            }
        }
    }
}

}  // namespace
