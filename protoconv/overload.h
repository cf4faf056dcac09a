// How well a prototype's argument types fit a C++ function's parameters,
// so that of several functions of one name the conversion takes the one
// the prototype describes.
#pragma once

#include "protoconv/protoconv.h"
#include "protoconv/signature.h"

#include <string>
#include <string_view>
#include <vector>

enum class OverloadFit : unsigned char {
    None,       // the types disagree, or the function's cannot be told
    SizeClass,  // each argument of the size class of its parameter
    Exact,      // each argument type the parameter's own (signature.h's table)
};

// The argument types of a prototype's text, upper case, one blank between
// words, without the parameters' names: "a:SDWORD, b:ptr  dword" gives
// {"SDWORD", "PTR DWORD"}. The text ends at its first ";"; empty
// parameters (a trailing ",") are dropped.
std::vector<std::string> PrototypeArgumentTypes(std::string_view args);

// The fit of the prototype's argument types to the function's parameters,
// as a prototype of it lists them: an object's address (PTR) first for a
// member function that does not take it in a register (__thiscall does).
// By size class: BYTE and SBYTE; WORD and SWORD; DWORD and SDWORD; QWORD
// and SQWORD; REAL4; REAL8; TBYTE and REAL10; any PTR and any other type
// name (a handle, a structure's pointer type) are of the DWORD class on x86
// and of the QWORD class on x64. A VARARG, on either side, fits what is
// left of the other. A parameter without an argument type (a class by
// value) fits nothing.
OverloadFit FitPrototype(const DecoratedSymbol &function, const std::vector<std::string> &argTypes,
                         ListingMachine machine);
