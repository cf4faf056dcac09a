// The reader of decorated names, on names the compiler writes for x86 and
// x64 (clang-14, the Microsoft ABI) and on names cut or broken in every
// place a reader could run past.
#include "protoconv/signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The parameters as one text: each argument type, "ANY(why)" for none.
std::string Describe(const std::vector<ParamType> &params) {
    std::string text;
    for (const ParamType &p : params) {
        if (!text.empty())
            text += ", ";
        if (p.Fits()) {
            text += p.Text();
            continue;
        }
        text += p.why == NoFit::ClassByValue    ? "ANY(class)"
                : p.why == NoFit::VectorByValue ? "ANY(vector)"
                : p.why == NoFit::MemberPointer ? "ANY(member)"
                                                : "ANY(other)";
    }
    return text;
}

std::string DescribeResult(const ParamType &r) {
    if (r.kind == ParamType::Void)
        return "void";
    return Describe({r});
}

// Every row of the type table, by value and behind each kind of pointer and
// reference, on both machines (x64 marks its pointers __ptr64, "E").
TEST(ReadDecoratedName, GivesEveryTypeOfTheTableItsArgumentType) {
    struct Row {
        const char *code;
        const char *type;
        const char *text;
    };
    const Row kRows[] = {
        {"_N", "BYTE", "bool"},
        {"E", "BYTE", "unsigned char"},
        {"_Q", "BYTE", "char8_t"},
        {"D", "SBYTE", "char"},
        {"C", "SBYTE", "signed char"},
        {"F", "SWORD", "short"},
        {"G", "WORD", "unsigned short"},
        {"_W", "WORD", "wchar_t"},
        {"_S", "WORD", "char16_t"},
        {"H", "SDWORD", "int"},
        {"J", "SDWORD", "long"},
        {"W4Color@@", "SDWORD", "enum Color"},
        {"I", "DWORD", "unsigned int"},
        {"K", "DWORD", "unsigned long"},
        {"_U", "DWORD", "char32_t"},
        {"_J", "SQWORD", "__int64"},
        {"_K", "QWORD", "unsigned __int64"},
        {"M", "REAL4", "float"},
        {"N", "REAL8", "double"},
        {"O", "REAL8", "long double"},
    };
    struct Pointer {
        const char *x86;
        const char *x64;
        const char *text;
    };
    const Pointer kPointers[] = {
        {"PA", "PEA", " *"},       {"PB", "PEB", " const *"}, {"QA", "QEA", " *const"},     {"AA", "AEA", " &"},
        {"AB", "AEB", " const &"}, {"$$QA", "$$QEA", " &&"},  {"PC", "PEC", " volatile *"},
    };
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.text);
        const DecoratedSymbol byValue = ReadDecoratedName(std::string("?f@@YAX") + row.code + "@Z");
        ASSERT_EQ(byValue.kind, DecoratedKind::Function) << byValue.problem;
        EXPECT_EQ(Describe(byValue.params), row.type);
        EXPECT_EQ(byValue.complete, std::string("void __cdecl f(") + row.text + ")");
        for (const Pointer &p : kPointers)
            for (const char *pointer : {p.x86, p.x64}) {
                SCOPED_TRACE(pointer);
                const DecoratedSymbol d = ReadDecoratedName(std::string("?f@@YAX") + pointer + row.code + "@Z");
                ASSERT_EQ(d.kind, DecoratedKind::Function) << d.problem;
                EXPECT_EQ(Describe(d.params), std::string("PTR ") + row.type);
                // The undecorator writes a pointee's qualifier after it.
                EXPECT_EQ(d.complete, std::string("void __cdecl f(") + row.text + p.text + ")");
            }
        // A pointer to a pointer to the type, and a pointer variable of it.
        EXPECT_EQ(Describe(ReadDecoratedName(std::string("?f@@YAXPAPA") + row.code + "@Z").params), "PTR");
        const DecoratedSymbol v = ReadDecoratedName(std::string("?v@@3") + row.code + "A");
        ASSERT_EQ(v.kind, DecoratedKind::Variable) << v.problem;
        EXPECT_EQ(v.variable.Text(), row.type);
        EXPECT_FALSE(v.pointerVariable);
    }
}

struct FunctionCase {
    const char *decorated;
    const char *complete;
    const char *convention;
    const char *kind;  // "", "member", "static", "virtual member"
    const char *qualified;
    const char *params;
    const char *result;
};

TEST(ReadDecoratedName, ReadsFunctionsOfEveryKind) {
    const FunctionCase kCases[] = {
        // Free functions, namespaces, templates, overloads.
        {"?Area@geo@@YAHHH@Z", "int __cdecl geo::Area(int, int)", "__cdecl", "", "geo::Area", "SDWORD, SDWORD",
         "SDWORD"},
        {"??$MaxOf@H@@YAHHH@Z", "int __cdecl MaxOf<int>(int, int)", "__cdecl", "", "MaxOf<int>", "SDWORD, SDWORD",
         "SDWORD"},
        {"?Scale@@YANN@Z", "double __cdecl Scale(double)", "__cdecl", "", "Scale", "REAL8", "REAL8"},
        {"?Nothing@@YAXXZ", "void __cdecl Nothing(void)", "__cdecl", "", "Nothing", "", "void"},
        {"?Sum@@YAHHZZ", "int __cdecl Sum(int, ...)", "__cdecl", "", "Sum", "SDWORD, VARARG", "SDWORD"},
        {"?Only@@YAXZZ", "void __cdecl Only(...)", "__cdecl", "", "Only", "VARARG", "void"},
        {"?Mix64@@YG_J_JH_K@Z", "__int64 __stdcall Mix64(__int64, int, unsigned __int64)", "__stdcall", "",
         "Mix64", "SQWORD, SDWORD, QWORD", "SQWORD"},
        {"?Fast@@YIHHH@Z", "int __fastcall Fast(int, int)", "__fastcall", "", "Fast", "SDWORD, SDWORD", "SDWORD"},
        {"?Vec@@YQNNN@Z", "double __vectorcall Vec(double, double)", "__vectorcall", "", "Vec", "REAL8, REAL8",
         "REAL8"},
        {"?Hidden@?A0x42AA2F15@@YAHH@Z", "int __cdecl `anonymous namespace'::Hidden(int)", "__cdecl", "",
         "`anonymous namespace'::Hidden", "SDWORD", "SDWORD"},
        {"?NoThrow@@YAXXZ", "void __cdecl NoThrow(void)", "__cdecl", "", "NoThrow", "", "void"},
        // Classes by value, member pointers, vector types, function
        // pointers and arrays behind pointers.
        {"?Length@@YAHUPoint@@@Z", "int __cdecl Length(struct Point)", "__cdecl", "", "Length", "ANY(class)",
         "SDWORD"},
        {"?Origin@@YA?AUPoint@@XZ", "struct Point __cdecl Origin(void)", "__cdecl", "", "Origin", "",
         "ANY(class)"},
        {"?Member@@YAHPQPoint@@HP8Counter@@AEHXZ@Z",
         "int __cdecl Member(int Point::*, int (__thiscall Counter::*)(void))", "__cdecl", "", "Member",
         "ANY(member), ANY(member)", "SDWORD"},
        {"?Member@@YAHPEQPoint@@HP8Counter@@EAAHXZ@Z",
         "int __cdecl Member(int Point::*, int (__cdecl Counter::*)(void))", "__cdecl", "", "Member",
         "ANY(member), ANY(member)", "SDWORD"},
        {"?vec@@YAXT__m128@@@Z", "void __cdecl vec(union __m128)", "__cdecl", "", "vec", "ANY(vector)", "void"},
        {"?np@@YAX$$T@Z", "void __cdecl np(std::nullptr_t)", "__cdecl", "", "np", "ANY(other)", "void"},
        {"?Callback@@YAXP6AHH@ZP6AXXZ0@Z",
         "void __cdecl Callback(int (__cdecl *)(int), void (__cdecl *)(void), int (__cdecl *)(int))", "__cdecl",
         "", "Callback", "PTR, PTR, PTR", "void"},
        {"?Rows@@YAXPAY03HQAH@Z", "void __cdecl Rows(int (*)[4], int *const)", "__cdecl", "", "Rows",
         "PTR, PTR SDWORD", "void"},
        {"?Grid@@YAXAEAY112H@Z", "void __cdecl Grid(int (&)[2][3])", "__cdecl", "", "Grid", "PTR", "void"},
        {"?FunctionRef@@YAXA6AXH@Z@Z", "void __cdecl FunctionRef(void (__cdecl &)(int))", "__cdecl", "",
         "FunctionRef", "PTR", "void"},
        {"?ReturnsPointer@@YAP6AHN@ZH@Z", "int (__cdecl * __cdecl ReturnsPointer(int))(double)", "__cdecl", "",
         "ReturnsPointer", "SDWORD", "PTR"},
        // Back-references: parameter types of more than one letter (ten at
        // most), names (ten at most, the eleventh written again).
        {"?ManyBackReferences@@YAXPBD00PAH1PAN2PAM3PAF4PAJ5PAI6PA_N7@Z",
         "void __cdecl ManyBackReferences(char const *, char const *, char const *, int *, int *, double *, "
         "double *, float *, float *, short *, short *, long *, long *, unsigned int *, unsigned int *, bool *, "
         "bool *)",
         "__cdecl", "", "ManyBackReferences",
         "PTR SBYTE, PTR SBYTE, PTR SBYTE, PTR SDWORD, PTR SDWORD, PTR REAL8, PTR REAL8, PTR REAL4, PTR REAL4, "
         "PTR SWORD, PTR SWORD, PTR SDWORD, PTR SDWORD, PTR DWORD, PTR DWORD, PTR BYTE, PTR BYTE",
         "void"},
        {"?Deep@k@j@i@h@g@f@e@d@c@b@a@@YAXUZ@123456789b@a@@0@Z",
         "void __cdecl a::b::c::d::e::f::g::h::i::j::k::Deep(struct a::b::c::d::e::f::g::h::i::j::k::Z, struct "
         "a::b::c::d::e::f::g::h::i::j::k::Z)",
         "__cdecl", "", "a::b::c::d::e::f::g::h::i::j::k::Deep", "ANY(class), ANY(class)", "void"},
        {"?over@@YAHAAUPoint@@PAU1@_K@Z", "int __cdecl over(struct Point &, struct Point *, unsigned __int64)",
         "__cdecl", "", "over", "PTR, PTR, QWORD", "SDWORD"},
        // Templates in names, with their own back-references, packs, and
        // addresses and numbers as arguments.
        {"?get@?$Box@U?$Box@H@@@@QBE?AU?$Box@H@@XZ",
         "public: struct Box<int> __thiscall Box<struct Box<int>>::get(void) const", "__thiscall", "member",
         "Box<struct Box<int>>::get", "", "ANY(class)"},
        {"?put@?$Box@U?$Box@H@@@@QEAAXAEBU?$Box@H@@@Z",
         "public: void __cdecl Box<struct Box<int>>::put(struct Box<int> const &)", "__cdecl", "member",
         "Box<struct Box<int>>::put", "PTR", "void"},
        {"??$Pack@HNPAD@@YAHHNPAD@Z", "int __cdecl Pack<int, double, char *>(int, double, char *)", "__cdecl", "",
         "Pack<int, double, char *>", "SDWORD, REAL8, PTR SBYTE", "SDWORD"},
        {"??$Pack@$$V@@YAHXZ", "int __cdecl Pack<>(void)", "__cdecl", "", "Pack<>", "", "SDWORD"},
        {"??$Address@$1?Global@@3HA@@YAHXZ", "int __cdecl Address<&int Global>(void)", "__cdecl", "",
         "Address<&int Global>", "", "SDWORD"},
        {"?f@?$Fix@$0?2@@SAHH@Z", "public: static int __cdecl Fix<-3>::f(int)", "__cdecl", "static", "Fix<-3>::f",
         "SDWORD", "SDWORD"},
        {"?f@?$Inner@D@?$Outer@H@@SAHHD@Z", "public: static int __cdecl Outer<int>::Inner<char>::f(int, char)",
         "__cdecl", "static", "Outer<int>::Inner<char>::f", "SDWORD, SBYTE", "SDWORD"},
        // Members: object qualifiers, static, virtual, COM-style, structors,
        // operators, compiler-made members, a lambda in a local scope.
        {"?Next@Counter@@QAEHXZ", "public: int __thiscall Counter::Next(void)", "__thiscall", "member",
         "Counter::Next", "", "SDWORD"},
        {"?Next@Counter@@QEAAHXZ", "public: int __cdecl Counter::Next(void)", "__cdecl", "member", "Counter::Next",
         "", "SDWORD"},
        {"?Peek@Counter@@QBAHF@Z", "public: int __cdecl Counter::Peek(short) const", "__cdecl", "member",
         "Counter::Peek", "SWORD", "SDWORD"},
        {"?Twice@Counter@@SAHH@Z", "public: static int __cdecl Counter::Twice(int)", "__cdecl", "static",
         "Counter::Twice", "SDWORD", "SDWORD"},
        {"?Query@Thing@@UAGJH@Z", "public: virtual long __stdcall Thing::Query(int)", "__stdcall",
         "virtual member", "Thing::Query", "SDWORD", "SDWORD"},
        {"?h@Qualified@@QEDAXXZ", "public: void __cdecl Qualified::h(void) const volatile", "__cdecl", "member",
         "Qualified::h", "", "void"},
        {"?g@Qualified@@QHAEXXZ", "public: void __thiscall Qualified::g(void) &&", "__thiscall", "member",
         "Qualified::g", "", "void"},
        {"??0Counter@@QAE@H@Z", "public: __thiscall Counter::Counter(int)", "__thiscall", "member",
         "Counter::Counter", "SDWORD", "void"},
        {"??1Counter@@QEAA@XZ", "public: __cdecl Counter::~Counter(void)", "__cdecl", "member",
         "Counter::~Counter", "", "void"},
        {"??1VirtualBase@@UAE@XZ", "public: virtual __thiscall VirtualBase::~VirtualBase(void)", "__thiscall",
         "virtual member", "VirtualBase::~VirtualBase", "", "void"},
        {"??0?$Box@H@@QAE@XZ", "public: __thiscall Box<int>::Box<int>(void)", "__thiscall", "member",
         "Box<int>::Box<int>", "", "void"},
        {"??YCounter@@QAEAAU0@H@Z", "public: struct Counter & __thiscall Counter::operator+=(int)", "__thiscall",
         "member", "Counter::operator+=", "SDWORD", "PTR"},
        {"??BOp@@QEBA_NXZ", "public: bool __cdecl Op::operator bool(void) const", "__cdecl", "member",
         "Op::operator bool", "", "BYTE"},
        {"??_UOp@@SAPAXI@Z", "public: static void * __cdecl Op::operator new[](unsigned int)", "__cdecl", "static",
         "Op::operator new[]", "DWORD", "PTR"},
        {"??H@YA?AUPoint@@ABU0@0@Z", "struct Point __cdecl operator+(struct Point const &, struct Point const &)",
         "__cdecl", "", "operator+", "PTR, PTR", "ANY(class)"},
        {"??_GV@@UEAAPEAXI@Z", "public: virtual void * __cdecl V::`scalar deleting dtor'(unsigned int)", "__cdecl",
         "virtual member", "V::`scalar deleting dtor'", "DWORD", "PTR"},
        {"??R<lambda_0>@?0??Lambda@@YAHXZ@QBE?A?<auto>@@H@Z",
         "public: <auto> __thiscall `int __cdecl Lambda(void)'::`1'::<lambda_0>::operator()(int) const",
         "__thiscall", "member", "`int __cdecl Lambda(void)'::`1'::<lambda_0>::operator()", "SDWORD",
         "ANY(other)"},
        // Thunks, with their adjustments (32-bit, signed).
        {"?g@D@@W3AEXH@Z", "[thunk]: public: virtual void __thiscall D::g`adjustor{4}'(int)", "__thiscall",
         "virtual member", "D::g", "SDWORD", "void"},
        {"?g@D@@G3AEXH@Z", "[thunk]: private: void __thiscall D::g`adjustor{4}'(int)", "__thiscall", "member",
         "D::g", "SDWORD", "void"},
        {"?h@VD@@$4PPPPPPPM@A@EAAXXZ", "[thunk]: public: virtual void __cdecl VD::h`vtordisp{-4, 0}'(void)",
         "__cdecl", "virtual member", "VD::h", "", "void"},
        {"?h@VD@@$R4A@B@PPPPPPPM@A@AEXXZ",
         "[thunk]: public: virtual void __thiscall VD::h`vtordispex{0, 1, -4, 0}'(void)", "__thiscall",
         "virtual member", "VD::h", "", "void"},
    };
    for (const FunctionCase &c : kCases) {
        SCOPED_TRACE(c.decorated);
        const DecoratedSymbol d = ReadDecoratedName(c.decorated);
        ASSERT_EQ(d.kind, DecoratedKind::Function) << d.problem;
        EXPECT_EQ(d.thunk, std::string(c.complete).rfind("[thunk]", 0) == 0);
        EXPECT_EQ(d.complete, c.complete);
        EXPECT_STREQ(CallConvWord(d.convention), c.convention);
        std::string kind =
            std::string(d.isVirtual ? "virtual " : "") + (d.member ? "member" : "") + (d.isStatic ? "static" : "");
        if (kind == "virtual ")
            kind = "virtual";
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(d.qualifiedName, c.qualified);
        EXPECT_EQ(Describe(d.params), c.params);
        EXPECT_EQ(DescribeResult(d.result), c.result);
    }
}

TEST(ReadDecoratedName, ReadsVariablesAndLeavesOutWhatTheCompilerMade) {
    struct VariableCase {
        const char *decorated;
        const char *complete;
        const char *type;
        bool pointer;
        bool marked64;
        bool staticMember;
    };
    const VariableCase kVariables[] = {
        {"?Gauge@@3HA", "int Gauge", "SDWORD", false, false, false},
        {"?Ratio@@3NA", "double Ratio", "REAL8", false, false, false},
        {"?Paint@@3W4Color@@A", "enum Color Paint", "SDWORD", false, false, false},
        {"?Corner@@3UPoint@@A", "struct Point Corner", "ANY(class)", false, false, false},
        {"?Label@@3PBDB", "char const *Label", "PTR SBYTE", true, false, false},
        {"?Label@@3PEBDEB", "char const *Label", "PTR SBYTE", true, true, false},
        {"?GaugeRef@@3AEAHEA", "int &GaugeRef", "PTR SDWORD", true, true, false},
        // An x64 array is named as a pointer to its element, without the
        // __ptr64 of a real pointer.
        {"?Table@@3PAHA", "int *Table", "PTR SDWORD", true, false, false},
        {"?instances@Counter@@2HA", "public: static int Counter::instances", "SDWORD", false, false, true},
        {"?hidden@C@@0FA", "private: static short C::hidden", "SWORD", false, false, true},
        {"?keep_hidden@@3P6AXXZA", "void (__cdecl *keep_hidden)(void)", "PTR", true, false, false},
    };
    for (const VariableCase &c : kVariables) {
        SCOPED_TRACE(c.decorated);
        const DecoratedSymbol d = ReadDecoratedName(c.decorated);
        ASSERT_EQ(d.kind, DecoratedKind::Variable) << d.problem;
        EXPECT_EQ(d.complete, c.complete);
        EXPECT_EQ(Describe({d.variable}), c.type);
        EXPECT_EQ(d.pointerVariable, c.pointer);
        EXPECT_EQ(d.pointerMarked64, c.marked64);
        EXPECT_EQ(d.staticMember, c.staticMember);
    }
    for (const char *made : {"??_7Thing@@6B@", "??_C@_05PGGNCNKK@gauge?$AA@", "??_R0?AUThing@@@8",
                             "??_R4Thing@@6B@", "??_8Derived@@7B@", "?count@?1??LocalStatic@@YAHXZ@4HA",
                             "??__Eglobal@@YAXXZ", "?$TSS0@?1??f@@YAXXZ@4HA"}) {
        SCOPED_TRACE(made);
        EXPECT_EQ(ReadDecoratedName(made).kind, DecoratedKind::CompilerMade);
    }
}

TEST(ReadDecoratedName, ReportsWhatItCannotReadInsteadOfGuessing) {
    const std::string deep = "?f@@YAX" + std::string(2000, 'P') + "AH@Z";
    const std::string longNumber = "?f@?$F@$0" + std::string(40, 'B') + "@@@YAXXZ";
    const char *const kBroken[] = {
        "",
        "f",
        "_Area@8",
        "?",
        "??@6a0f8d5b2c1e4f3a9b7c8d6e5f4a3b2c@",
        "?f",
        "?f@",
        "?f@@",
        "?f@@Y",
        "?f@@YA",
        "?f@@YAX",
        "?f@@YAXH",
        "?f@@YAXH@",
        "?f@@YAXXZjunk",
        "?f@@YAX0@Z",        // a parameter back-reference before any
        "?f@1@YAXXZ",        // a name back-reference past the names seen
        "?f@@YAXW9E@@@Z",    // an enum of no underlying type
        "?f@@YAX?@Z",        // a template parameter type without its name
        "?f@@YLXXZ",         // no such convention
        "?f@@5HA",           // no such storage
        "??0@QAE@XZ",        // a constructor outside a class
        "?f@@YAXP7H@Z",      // a pointer to no kind of function
        "?f@@YAX$$Y@Z",      // no such type
        "?f@?$F@$X@@YAXXZ",  // no such template argument
        "?f@@YAXYBA@H@Z",    // an array whose bound never ends
    };
    std::vector<std::string> names(std::begin(kBroken), std::end(kBroken));
    names.push_back(deep);
    names.push_back(longNumber);
    for (const std::string &name : names) {
        SCOPED_TRACE(name.substr(0, 80));
        const DecoratedSymbol d = ReadDecoratedName(name);
        EXPECT_EQ(d.kind, DecoratedKind::Unreadable);
        EXPECT_FALSE(d.problem.empty());
        EXPECT_TRUE(d.params.empty());
        EXPECT_TRUE(d.complete.empty());
    }
}

// Back-references let a name of 150 bytes stand for function pointers whose
// text would take gigabytes: the reader refuses it rather than spell it.
TEST(ReadDecoratedName, RefusesATextBackReferencesWouldBlowUp) {
    std::string name = "?f@@YAXP6AXH@Z";
    for (char level = '0'; level <= '8'; ++level)
        name += "P6AX" + std::string(9, level) + "@Z";
    name += "@Z";
    ASSERT_LT(name.size(), 247u);
    const DecoratedSymbol d = ReadDecoratedName(name);
    EXPECT_EQ(d.kind, DecoratedKind::Unreadable);
    EXPECT_NE(d.problem.find("longer"), std::string::npos) << d.problem;
    // Two levels of it are a name like any other.
    const DecoratedSymbol two = ReadDecoratedName("?f@@YAXP6AXH@ZP6AX000@Z@Z");
    ASSERT_EQ(two.kind, DecoratedKind::Function) << two.problem;
    EXPECT_EQ(two.complete,
              "void __cdecl f(void (__cdecl *)(int), void (__cdecl *)(void (__cdecl *)(int), void "
              "(__cdecl *)(int), void (__cdecl *)(int)))");
}

// Every prefix of real names ends the reading cleanly: a reader that runs
// past the end is what the sanitizer build would catch here.
TEST(ReadDecoratedName, EveryCutOfARealNameIsRefused) {
    for (const std::string full : {"?get@?$Box@U?$Box@H@@@@QBE?AU?$Box@H@@XZ",
                                   "?ManyBackReferences@@YAXPBD00PAH1PAN2PAM3PAF4PAJ5PAI6PA_N7@Z",
                                   "??R<lambda_0>@?0??Lambda@@YAHXZ@QBE?A?<auto>@@H@Z",
                                   "?Member@@YAHPEQPoint@@HP8Counter@@EAAHXZ@Z", "?Label@@3PEBDEB"}) {
        ASSERT_NE(ReadDecoratedName(full).kind, DecoratedKind::Unreadable) << full;
        for (size_t cut = 0; cut < full.size(); ++cut) {
            const DecoratedSymbol d = ReadDecoratedName(full.substr(0, cut));
            EXPECT_EQ(d.kind, DecoratedKind::Unreadable) << full.substr(0, cut);
        }
    }
}

// Real names with any one byte changed, dropped or doubled: each is read
// or refused, never read past its end (the sanitizer build watches), and
// what is read has the texts and parameters a reading gives.
TEST(ReadDecoratedName, SurvivesEveryOneByteChangeOfRealNames) {
    const char kBytes[] = "?@$0123456789ABCDEHJPQVWXYZ_";
    size_t read = 0, refused = 0;
    for (const std::string full :
         {"?get@?$Box@U?$Box@H@@@@QBE?AU?$Box@H@@XZ",
          "?ManyBackReferences@@YAXPBD00PAH1PAN2PAM3PAF4PAJ5PAI6PA_N7@Z",
          "??R<lambda_0>@?0??Lambda@@YAHXZ@QBE?A?<auto>@@H@Z", "?Member@@YAHPEQPoint@@HP8Counter@@EAAHXZ@Z",
          "??$Address@$1?Global@@3HA@@YAHXZ", "?f@?$Fix@$0?2@@SAHH@Z", "?Grid@@YAXAEAY112H@Z"}) {
        for (size_t at = 0; at < full.size(); ++at) {
            std::vector<std::string> variants = {full.substr(0, at) + full.substr(at + 1),
                                                 full.substr(0, at + 1) + full.substr(at)};
            for (const char *b = kBytes; *b != '\0'; ++b)
                variants.push_back(full.substr(0, at) + *b + full.substr(at + 1));
            for (const std::string &name : variants) {
                const DecoratedSymbol d = ReadDecoratedName(name);
                if (d.kind == DecoratedKind::Unreadable) {
                    EXPECT_FALSE(d.problem.empty()) << name;
                    ++refused;
                } else {
                    EXPECT_TRUE(d.kind == DecoratedKind::CompilerMade || !d.complete.empty()) << name;
                    ++read;
                }
            }
        }
    }
    EXPECT_GT(read, 100u);
    EXPECT_GT(refused, 1000u);
}

TEST(ArgumentText, JoinsTheParametersAsThePrototypeWritesThem) {
    EXPECT_EQ(ArgumentText({}), "");
    EXPECT_EQ(ArgumentText(ReadDecoratedName("?f@@YAXHPBNZZ").params), ":SDWORD, :PTR REAL8, :VARARG");
    EXPECT_EQ(ArgTypeStackBytes(ArgType::Byte), 4u);
    EXPECT_EQ(ArgTypeStackBytes(ArgType::Real4), 4u);
    EXPECT_EQ(ArgTypeStackBytes(ArgType::SQWord), 8u);
    EXPECT_EQ(ArgTypeStackBytes(ArgType::Real8), 8u);
}

}  // namespace
