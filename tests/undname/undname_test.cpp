// The undecorator, checked on names the compiler really produces. Natively
// this is our implementation on LLVM's demangler; in the Windows build it is
// dbghelp's own (Wine's under Wine). Where the two give different texts the
// tables say so in a second column.
#include "platform/winapi.h"

#include "protoconv/comdat_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

struct DecoratedName {
    const char *decorated;
    const char *nameOnly;
    const char *dbghelpNameOnly;  // dbghelp's text where it differs, else nullptr
    const char *source;
    const char *kind;  // "C", "data", or "fn:" and the calling convention
};

const DecoratedName kNames[] = {
#include "decorated_names.inc"
};

#ifdef _WIN32
const bool kDbghelp = true;
#else
const bool kDbghelp = false;
#endif

// The text this build's implementation is expected to give.
const char *Expected(const char *ours, const char *dbghelp) {
    return kDbghelp && dbghelp != nullptr ? dbghelp : ours;
}

const char kSentinel = '#';

struct Result {
    DWORD count;
    std::string text;
    bool wroteBeyond;  // a byte at or past maxLen was changed
};

Result Undecorate(const char *name, DWORD maxLen, DWORD flags) {
    std::vector<char> buffer(maxLen + 64, kSentinel);
    Result r;
    r.count = UnDecorateSymbolName(name, buffer.data(), maxLen, flags);
    r.wroteBeyond = false;
    for (size_t i = maxLen; i < buffer.size(); ++i)
        if (buffer[i] != kSentinel)
            r.wroteBeyond = true;
    if (maxLen > 0) {
        const void *end = memchr(buffer.data(), '\0', maxLen);
        r.text = end != nullptr ? std::string(buffer.data(), static_cast<const char *>(end) - buffer.data())
                                : std::string("<no terminator>");
    }
    return r;
}

// With room to spare: the whole text, its length as the count, and nothing
// written past the room given.
void ExpectWholeText(const char *name, DWORD flags, const std::string &expected) {
    const Result r = Undecorate(name, 500, flags);
    EXPECT_EQ(r.text, expected);
    EXPECT_EQ(r.count, expected.size());
    EXPECT_FALSE(r.wroteBeyond);
}

TEST(UndecorateNameOnly, GivesTheQualifiedNameOfRealSymbols) {
    for (const DecoratedName &n : kNames) {
        SCOPED_TRACE(std::string(n.decorated) + "  from  " + n.source);
        ExpectWholeText(n.decorated, UNDNAME_NAME_ONLY, Expected(n.nameOnly, n.dbghelpNameOnly));
    }
}

// The lookup of prototypes compares the name-only text of a free C++
// function with the plain name, so for those both implementations must agree:
// the table may record no difference for them.
TEST(UndecorateNameOnly, FreeFunctionsAreThePlainNameInBothImplementations) {
    int checked = 0;
    for (const DecoratedName &n : kNames) {
        const bool plainIdentifier =
            strspn(n.nameOnly, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
            strlen(n.nameOnly);
        if (n.decorated[0] != '?' || !plainIdentifier)
            continue;
        SCOPED_TRACE(n.decorated);
        EXPECT_EQ(n.dbghelpNameOnly, nullptr);
        const std::string decorated = n.decorated;
        EXPECT_NE(decorated.find(std::string("?") + n.nameOnly + "@@"), std::string::npos)
            << "the symbol is not that of a global name";
        ++checked;
    }
    EXPECT_GE(checked, 10);
}

// The conversion reads a symbol's kind and calling convention from its
// complete undecoration, so the Windows build's dbghelp and our undecorator
// must agree on them: both are held against llvm-undname's reading, made
// when the table was.
TEST(UndecorateComplete, TellsTheKindAndConventionOfRealSymbols) {
    for (const DecoratedName &n : kNames) {
        SCOPED_TRACE(std::string(n.decorated) + "  from  " + n.source);
        const std::string name = Expected(n.nameOnly, n.dbghelpNameOnly);
        SymbolFacts facts;
        ClassifySymbol(n.decorated, static_cast<DWORD>(strlen(n.decorated)), name.c_str(),
                       static_cast<DWORD>(name.size()), &facts);
        const std::string kind = !facts.cpp ? "C" : !facts.function ? "data" : "fn:" + facts.convention;
        // A name dbghelp cannot read at all (it gives it back as it is) is no
        // function to it: no prototype's name reaches it there.
        const bool unread = kDbghelp && name == n.decorated && n.decorated[0] == '?';
        EXPECT_EQ(kind, unread ? std::string("data") : std::string(n.kind)) << "complete text: " << facts.complete;
        // The lookup reads a global function's facts from its symbol alone: the
        // same facts.
        SymbolFacts quick;
        if (GlobalFunctionFacts(n.decorated, static_cast<DWORD>(strlen(n.decorated)), name.c_str(),
                                static_cast<DWORD>(name.size()), &quick)) {
            EXPECT_EQ("fn:" + quick.convention, n.kind);
        }
    }
}

// Functions the compiler makes for classes, which the table's compile does
// not produce: LLVM abbreviates their names, dbghelp spells them out.
TEST(UndecorateNameOnly, NamesCompilerMadeFunctionsAsDbghelpDoes) {
    const DecoratedName cases[] = {
        {"??_EPoly@@UAEPAXI@Z", "Poly::`vector deleting destructor'", nullptr, "vector deleting", nullptr},
        {"??_FC@@QAEXXZ", "C::`default constructor closure'", nullptr, "default closure", nullptr},
        {"??_OC@@QAEXAAU0@@Z", "C::`copy constructor closure'", nullptr, "copy closure", nullptr},
        {"??_DC@@QAEXXZ", "C::`vbase destructor'", nullptr, "vbase destructor", nullptr},
        {"??_UC@@SAPAXI@Z", "C::operator new[]", nullptr, "array new", nullptr},
    };
    for (const DecoratedName &n : cases) {
        SCOPED_TRACE(n.decorated);
        Result r = Undecorate(n.decorated, 500, UNDNAME_NAME_ONLY);
        EXPECT_EQ(r.text, n.nameOnly);
        EXPECT_EQ(r.count, strlen(n.nameOnly));
    }
}

struct CutCase {
    const char *name;
    DWORD maxLen;
    const char *text;
    DWORD count;
};

// A short buffer gets as much of the text as fits before its terminator.
TEST(UndecorateNameOnly, CutsTheTextToTheBuffer) {
    const CutCase cases[] = {
        {"?foo@@YAXHH@Z", 1, "", 0},     {"?foo@@YAXHH@Z", 2, "f", 1},        {"?foo@@YAXHH@Z", 3, "fo", 2},
        {"?foo@@YAXHH@Z", 4, "foo", 3},  {"?foo@@YAXHH@Z", 5, "foo", 3},      {"??1C@@QAE@XZ", 5, "C::~", 4},
        {"??1C@@QAE@XZ", 6, "C::~C", 5}, {"??$max@H@@YAHHH@Z", 5, "max<", 4}, {"_c_plain", 1, "", 0},
        {"_c_plain", 4, "_c_", 3},       {"_c_plain", 9, "_c_plain", 8},
    };
    for (const CutCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.maxLen) + " bytes");
        Result r = Undecorate(c.name, c.maxLen, UNDNAME_NAME_ONLY);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.count, c.count);
        EXPECT_FALSE(r.wroteBeyond);
    }
}

TEST(UndecorateNameOnly, ZeroLengthBufferIsLeftAlone) {
    Result r = Undecorate("?foo@@YAXHH@Z", 0, UNDNAME_NAME_ONLY);
    EXPECT_EQ(r.count, 0u);
    EXPECT_FALSE(r.wroteBeyond);
}

struct OddCase {
    const char *name;
    const char *text;         // our text; nullptr: fails with 0
    const char *dbghelpText;  // dbghelp's where it differs
};

// Inputs that are not a complete decorated name. Wine's dbghelp gives back
// the input for a name it cannot read; ours fails, so that no text is taken
// for a symbol's name that is not one.
TEST(UndecorateNameOnly, HandlesNamesThatAreNotWellFormed) {
    const OddCase cases[] = {
        {"", "", nullptr},
        {"?", nullptr, "?"},
        {"?x", nullptr, "?x"},
        {"?@", nullptr, "?@"},
        {"??$", nullptr, "??$"},
        {"?foo@", nullptr, "?foo@"},
        {"?foo@@", nullptr, "?foo@@"},
        {"?foo@@YA", nullptr, "?foo@@YA"},
        // Text after a complete name is not looked at.
        {"?foo@@YAXHH@Zjunk", "foo", nullptr},
        // Only a leading "?" marks a C++ name.
        {"foo@@YAXHH@Z", "foo@@YAXHH@Z", nullptr},
    };
    for (const OddCase &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.name + "\"");
        const char *text = Expected(c.text, c.dbghelpText);
        Result r = Undecorate(c.name, 100, UNDNAME_NAME_ONLY);
        EXPECT_FALSE(r.wroteBeyond);
        if (text == nullptr) {
            EXPECT_EQ(r.count, 0u);
            EXPECT_EQ(r.text, "");
        } else {
            EXPECT_EQ(r.text, text);
            EXPECT_EQ(r.count, strlen(text));
        }
    }
}

// No compiler makes a decorated name longer than 4096 characters; ours
// refuses longer "?" names, so that a made-up deeply nested one cannot
// exhaust the stack of its recursive parser. dbghelp reads them, and C names
// of any length are copied by both.
TEST(UndecorateNameOnly, LongNamesUpToTheLimitAndBeyondIt) {
    struct Case {
        const char *what;
        std::string name;
        bool oursFails;
        std::string text;  // the text when it does not fail
    };
    const std::string longest(4088, 'a');
    const std::string tooLong(4089, 'a');
    const Case cases[] = {
        {"4096 characters", "?" + longest + "@@YAXXZ", false, longest},
        {"4097 characters", "?" + tooLong + "@@YAXXZ", true, tooLong},
        {"long C name", std::string(20000, 'b'), false, std::string(20000, 'b')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = Undecorate(c.name.c_str(), 30000, UNDNAME_NAME_ONLY);
        EXPECT_FALSE(r.wroteBeyond);
        if (c.oursFails && !kDbghelp) {
            EXPECT_EQ(r.count, 0u);
            EXPECT_EQ(r.text, "");
        } else {
            EXPECT_EQ(r.count, c.text.size());
            EXPECT_EQ(r.text, c.text);
        }
    }
}

#ifndef _WIN32
// A name nested 100000 levels deep: dbghelp's parser (Wine's) overflows its
// stack on it; ours refuses it.
TEST(UndecorateNameOnly, RefusesDeeplyNestedNames) {
    std::string name = "?f@@YAX";
    for (int i = 0; i < 100000; ++i)
        name += "P6AX";
    name += "H";
    for (int i = 0; i < 100000; ++i)
        name += "@Z";
    name += "@Z";
    char out[100];
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(UnDecorateSymbolName(name.c_str(), out, sizeof out, UNDNAME_NAME_ONLY), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_STREQ(out, "");
}

// dbghelp crashes on a null name and does not report failures through the
// last error; these hold for ours only.
TEST(UndecorateNameOnly, FailuresReturnZeroAndSetTheLastError) {
    char out[16];
    struct Case {
        const char *what;
        const char *name;
        char *out;
        DWORD maxLen;
    } cases[] = {
        {"null name", nullptr, out, sizeof out},
        {"null buffer", "?foo@@YAXHH@Z", nullptr, sizeof out},
        {"zero length", "?foo@@YAXHH@Z", out, 0},
        {"unreadable name", "?foo@@YA", out, sizeof out},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        memset(out, kSentinel, sizeof out);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(UnDecorateSymbolName(c.name, c.out, c.maxLen, UNDNAME_NAME_ONLY), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        if (c.maxLen == 0) {
            EXPECT_EQ(out[0], kSentinel);
        }
    }
}

// A short name of a long text: each parameter is a pointer to a function of
// two of the one before (back references to it), and the last of them is
// repeated.
std::string NameOfALongText() {
    std::string name = "?f@@YAXU?$P@H@@";
    for (char k = '1'; k <= '9'; ++k)
        name += std::string("P6AX") + static_cast<char>(k - 1) + static_cast<char>(k - 1) + "@Z";
    return name + std::string(20, '9') + "@Z";
}

// The demangler allocates while it parses (the texts of template names and
// string literals it remembers) and while it renders a text longer than its
// buffer. Whichever of those allocations fails, the call fails as out of
// memory, and the next call, with memory back, gives the full text: nothing
// ends the process, and nothing of the failed call is left behind (the
// sanitizer build checks for leaks and stale buffers).
TEST(UndecorateOutOfMemory, EveryFailedAllocationOfTheDemanglerIsOutOfMemory) {
    struct Case {
        const char *what;
        std::string name;
        DWORD flags;
    };
    const Case cases[] = {
        {"template of a template, name only", "?get@?$Box@U?$Box@H@@@@QBE?AU?$Box@H@@XZ", UNDNAME_NAME_ONLY},
        {"template of a template, complete", "?get@?$Box@U?$Box@H@@@@QBE?AU?$Box@H@@XZ", UNDNAME_COMPLETE},
        {"string literal", "??_C@_05CJBACGMB@hello?$AA@", UNDNAME_COMPLETE},
        // Its text outgrows the buffer the demangler starts it in.
        {"template name of 2 KB", "?f@@YAXU?$Box@U" + std::string(2000, 'x') + "@@@@@Z", UNDNAME_COMPLETE},
        {"text of 371 KB", NameOfALongText(), UNDNAME_COMPLETE},
    };
    // Names that need no allocation of the demangler's: undecorated between
    // the calls, they push the name swept out of the parses kept, so that
    // every call parses it again.
    const char *const kOthers[] = {"?a@@YAXXZ", "?b@@YAXXZ"};
    std::vector<char> out(1 << 20);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Result whole = Undecorate(c.name.c_str(), static_cast<DWORD>(out.size()), c.flags);
        ASSERT_NE(whole.count, 0u);
        int failed = 0;
        for (int n = 0;; ++n) {
            ASSERT_LT(n, 10000) << "the sweep does not end";
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            for (const char *other : kOthers)
                ASSERT_NE(UnDecorateSymbolName(other, out.data(), 100, UNDNAME_COMPLETE), 0u);
            PosixFailUndecoratorAllocationAfter(n);
            SetLastError(ERROR_SUCCESS);
            const DWORD count =
                UnDecorateSymbolName(c.name.c_str(), out.data(), static_cast<DWORD>(out.size()), c.flags);
            const DWORD error = GetLastError();
            if (PosixFailUndecoratorAllocationAfter(-1) != -1) {
                // Fewer allocations than n: every one has failed once.
                EXPECT_EQ(count, whole.count);
                EXPECT_EQ(std::string(out.data()), whole.text);
                break;
            }
            ++failed;
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
            EXPECT_STREQ(out.data(), "");
            // The same call with memory back.
            const Result again = Undecorate(c.name.c_str(), static_cast<DWORD>(out.size()), c.flags);
            EXPECT_EQ(again.count, whole.count);
            EXPECT_TRUE(again.text == whole.text);
        }
        EXPECT_GE(failed, 1) << "no allocation of the demangler's was made";
    }
}

// Every name ends right before an unreadable page: a read past its
// terminator would crash the test.
TEST(UndecorateNameOnly, ReadsNoFurtherThanTheTerminator) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char *pages =
        static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    std::vector<const char *> names;
    for (const DecoratedName &n : kNames)
        names.push_back(n.decorated);
    for (const char *odd : {"?", "?foo@", "?foo@@YA", "??$max@H@@YAHH", "?foo@@YAXHH@"})
        names.push_back(odd);
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const size_t size = strlen(name) + 1;
        char *placed = pages + page - size;
        memcpy(placed, name, size);
        char out[500];
        UnDecorateSymbolName(placed, out, sizeof out, UNDNAME_NAME_ONLY);
        UnDecorateSymbolName(placed, out, sizeof out, UNDNAME_COMPLETE);
    }
    munmap(pages, 2 * page);
}
#endif

// The whole declaration: LLVM's text spaced as dbghelp's; dbghelp still
// writes "const " after a parameter list and "* const" for a constant
// pointer, and names string literals instead of quoting them.
TEST(UndecorateComplete, GivesTheWholeDeclaration) {
    const OddCase cases[] = {
        {"?foo@@YAXHH@Z", "void __cdecl foo(int,int)", nullptr},
        {"?bar@foo@@QAEXXZ", "public: void __thiscall foo::bar(void)", nullptr},
        {"??0C@@QAE@XZ", "public: __thiscall C::C(void)", nullptr},
        {"?count@Shape@@2HA", "public: static int Shape::count", nullptr},
        {"?std_call@@YGXHH@Z", "void __stdcall std_call(int,int)", nullptr},
        {"??$convert@ND@@YAND@Z", "double __cdecl convert<double,char>(char)", nullptr},
        {"??Q@YAHHH@Z", "int __cdecl operator,(int,int)", nullptr},
        {"??8X@@QBE_NABU0@@Z", "public: bool __thiscall X::operator==(struct X const &) const",
         "public: bool __thiscall X::operator==(struct X const &)const "},
        {"?get@?$Box@U?$Box@H@@@@QBE?AU?$Box@H@@XZ",
         "public: struct Box<int> __thiscall Box<struct Box<int> >::get(void) const",
         "public: struct Box<int> __thiscall Box<struct Box<int> >::get(void)const "},
        {"?apply@@YAXP6AXH@Z@Z", "void __cdecl apply(void (__cdecl*)(int))", nullptr},
        {"?apply@@YAXP8C@@AEXH@Z@Z", "void __cdecl apply(void (__thiscall C::*)(int))", nullptr},
        {"?apply@@YAXQAH@Z", "void __cdecl apply(int *const)", "void __cdecl apply(int * const)"},
        {"??_C@_05CJBACGMB@hello?$AA@", "\"hello\"", "`string'"},
        {"_c_plain", "_c_plain", nullptr},
    };
    for (const OddCase &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectWholeText(c.name, UNDNAME_COMPLETE, Expected(c.text, c.dbghelpText));
    }
}

// Calls in any order, for names alike in length and prefix, give each name
// the texts it gets alone: an implementation may keep what it worked out
// for the names it was just asked about.
TEST(UndecorateComplete, AnyOrderOfCallsGivesEachNameItsOwnTexts) {
    std::vector<const char *> names = {"?foo@@YAXHH@Z",
                                       "?foo@@YAXHN@Z",
                                       "?foo@@YAXH@Z",
                                       "?bar@foo@@QAEXXZ",
                                       "?foo@@YAXHH@Z@",
                                       "??_C@_05CJBACGMB@hello?$AA@",
                                       "?@@",
                                       "_c_plain"};
    for (const DecoratedName &n : kNames)
        names.push_back(n.decorated);
    struct Texts {
        std::string nameOnly, complete;
    };
    const auto textsOf = [](const char *name) {
        return Texts{Undecorate(name, 500, UNDNAME_NAME_ONLY).text, Undecorate(name, 500, UNDNAME_COMPLETE).text};
    };
    std::vector<Texts> alone;
    for (const char *name : names)
        alone.push_back(textsOf(name));
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = 0; j < names.size(); ++j) {
            SCOPED_TRACE(std::string(names[i]) + " and " + names[j]);
            EXPECT_EQ(Undecorate(names[i], 500, UNDNAME_NAME_ONLY).text, alone[i].nameOnly);
            EXPECT_EQ(Undecorate(names[j], 500, UNDNAME_COMPLETE).text, alone[j].complete);
            EXPECT_EQ(Undecorate(names[i], 500, UNDNAME_COMPLETE).text, alone[i].complete);
            EXPECT_EQ(Undecorate(names[j], 500, UNDNAME_NAME_ONLY).text, alone[j].nameOnly);
        }
    }
}

}  // namespace
