// The names a generated include gives its functions and variables: MASM
// identifiers made from the qualified C++ names, unique in the include, never
// a word the assembler reserves, and never longer than it takes. They depend
// only on the symbols given, so they stay the same from one build of a
// library to the next as long as no overload is added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The assembler's limit on an identifier's length.
constexpr size_t kLongestGeneratedName = 247;

// The qualified name as an identifier: the tag words ("struct ", "class ",
// "union ", "enum ") dropped, every run of bytes other than ASCII letters,
// digits and "_" made one "_", and such a "_" at the start or the end
// dropped ("Box<struct Box<int> >::get" gives "Box_Box_int_get"). A name
// that would then start with a digit gets a "_" in front; one with nothing
// left is empty.
std::string CollapseToIdentifier(std::string_view qualifiedName);

// True when the word is reserved by the assembler, in any letter case: an
// instruction, a register, a directive, an operator, an attribute or a
// predefined symbol ("add", "EAX", "mask", "Width", "name"...).
bool IsAssemblerReservedWord(std::string_view word);
// The reserved words as the table holds them (upper case, sorted), for the
// tests.
const std::vector<std::string_view> &AssemblerReservedWords();

// The 32-bit FNV-1a hash of the bytes.
uint32_t Fnv1a32(std::string_view bytes);

// What one function or variable brings to the naming.
struct NameRequest {
    std::string qualifiedName;  // "geo::Area"; a C function's own name
    std::string decorated;      // the symbol, for the length cut's hash
    // The argument types that tell it apart from another of its name
    // ("SDWORD", "PTR SDWORD", "ANY" for a parameter without one); none for
    // a function without parameters, which is told as "void". A variable
    // gives its type.
    std::vector<std::string> types;
};

// The generated names of the requests, given in input order: each the
// collapsed qualified name; where several are equal, each with "_" and its
// types joined by "_" (blanks as "_", "void" for none), and those still equal
// "_2", "_3"... after the first in input order; a reserved word gets "_"
// behind it; a name over kLongestGeneratedName keeps its first 238 bytes
// and gets "_" and the 8 lower-case hex digits of Fnv1a32 of the decorated
// name. Names are unique whatever the requests: should the rules above leave
// two equal (a name that already ends in "_2"), the later gets the next
// free number.
std::vector<std::string> GenerateNames(const std::vector<NameRequest> &requests);

// What a name starts with: the request's collapsed name, its first
// kLongestGeneratedBase bytes if longer (a cut, a number behind a long name
// keep those), then "_" or nothing; a request whose collapsed name is empty
// gets "ANY" and its types, or "_" and its hash. So two requests' names can
// only ever be equal, at any step of GenerateNames, when the one's base is
// the other's or the other's up to a "_": the requests so linked are named
// among themselves, in input order, as among all requests.
constexpr size_t kLongestGeneratedBase = kLongestGeneratedName - 21;
// The bases of a request (NameRequest) of that collapsed name: "ANY" and
// "_" with the hash for an empty one.
void BasesOfCollapsed(std::string collapsed, std::string_view decorated, std::vector<std::string> *pBases);
