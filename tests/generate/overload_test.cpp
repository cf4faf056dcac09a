// The fit of a prototype's argument types to the overloads of its name.
#include "protoconv/overload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PrototypeArgumentTypes, ReadsTheTypesOfAPrototypesText) {
    const std::pair<const char *, std::vector<std::string>> kCases[] = {
        {"", {}},
        {":SDWORD, :SDWORD", {"SDWORD", "SDWORD"}},
        {"a:sdword,b:ptr  dword", {"SDWORD", "PTR DWORD"}},
        {"\t:REAL8 ; returns: eax", {"REAL8"}},
        {"x:DWORD, y:DWORD,", {"DWORD", "DWORD"}},
        {" ; :DWORD", {}},
        {":VARARG", {"VARARG"}},
        {"h:HANDLE", {"HANDLE"}},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(PrototypeArgumentTypes(c.first), c.second) << c.first;
}

const char *FitName(OverloadFit fit) {
    return fit == OverloadFit::Exact ? "exact" : fit == OverloadFit::SizeClass ? "size" : "none";
}

TEST(FitPrototype, TellsExactFromSizeClassFromNone) {
    struct Case {
        const char *decorated;
        ListingMachine machine;
        const char *args;
        const char *fit;
    };
    const Case kCases[] = {
        {"?Scale@@YAHH@Z", MACHINE_X86, ":SDWORD", "exact"},
        {"?Scale@@YAHH@Z", MACHINE_X86, ":DWORD", "size"},
        {"?Scale@@YAHH@Z", MACHINE_X86, ":PTR", "size"},
        {"?Scale@@YAHH@Z", MACHINE_X86, ":HANDLE", "size"},
        {"?Scale@@YAHH@Z", MACHINE_X64, ":PTR", "none"},
        {"?Scale@@YAHH@Z", MACHINE_X86, ":REAL8", "none"},
        {"?Scale@@YAHH@Z", MACHINE_X86, ":SDWORD, :SDWORD", "none"},
        {"?Scale@@YAHH@Z", MACHINE_X86, "", "none"},
        {"?Scale@@YANN@Z", MACHINE_X86, ":REAL8", "exact"},
        {"?Scale@@YANN@Z", MACHINE_X86, ":QWORD", "none"},
        {"?Nothing@@YAXXZ", MACHINE_X86, "", "exact"},
        {"?f@@YAXDE@Z", MACHINE_X86, ":BYTE, :SBYTE", "size"},
        {"?f@@YAXFG@Z", MACHINE_X86, ":SWORD, :WORD", "exact"},
        {"?f@@YAX_J_K@Z", MACHINE_X86, ":QWORD, :SQWORD", "size"},
        {"?f@@YAX_J@Z", MACHINE_X64, ":PTR", "size"},
        {"?f@@YAXPEAH@Z", MACHINE_X64, ":PTR SDWORD", "exact"},
        {"?f@@YAXPEAH@Z", MACHINE_X64, ":QWORD", "size"},
        {"?f@@YAXPEAH@Z", MACHINE_X64, ":DWORD", "none"},
        {"?f@@YAXPAH@Z", MACHINE_X86, ":PTR DWORD", "size"},
        {"?f@@YAXM@Z", MACHINE_X86, ":REAL4", "exact"},
        {"?f@@YAXO@Z", MACHINE_X86, ":REAL10", "none"},
        // Variadic on either side.
        {"?Sum@@YAHHZZ", MACHINE_X86, ":SDWORD, :VARARG", "exact"},
        {"?Sum@@YAHHZZ", MACHINE_X86, ":SDWORD, :SDWORD, :REAL8", "size"},
        {"?Sum@@YAHHZZ", MACHINE_X86, ":REAL8, :VARARG", "none"},
        {"?Scale@@YAHH@Z", MACHINE_X86, ":VARARG", "size"},
        // A class by value fits nothing; a member's object comes first
        // unless it goes in ECX.
        {"?Length@@YAHUPoint@@@Z", MACHINE_X86, ":DWORD", "none"},
        {"?Peek@Counter@@QBAHF@Z", MACHINE_X86, ":PTR, :SWORD", "exact"},
        {"?Peek@Counter@@QBAHF@Z", MACHINE_X86, ":SWORD", "none"},
        {"?Query@Com@@UAGJH@Z", MACHINE_X86, ":DWORD, :SDWORD", "size"},
        {"?Next@Counter@@QAEHXZ", MACHINE_X86, "", "exact"},
        {"?Next@Counter@@QEAAHXZ", MACHINE_X64, ":PTR", "exact"},
        {"?Gauge@@3HA", MACHINE_X86, ":SDWORD", "none"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.decorated) + " with '" + c.args + "'");
        const DecoratedSymbol d = ReadDecoratedName(c.decorated);
        EXPECT_STREQ(FitName(FitPrototype(d, PrototypeArgumentTypes(c.args), c.machine)), c.fit);
    }
}

}  // namespace
