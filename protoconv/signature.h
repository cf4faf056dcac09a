// What a Microsoft-decorated C++ name says about its function or variable,
// read from the decorated name itself: the calling convention, whether it is
// a member, each parameter's type as a prototype's argument type, and the
// qualified name. Our own reading, so that every build gives the same answer
// whatever its undecorator prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The argument types a prototype names for a parameter.
enum class ArgType : unsigned char {
    None,  // no type of the table
    Byte,
    SByte,
    Word,
    SWord,
    DWord,
    SDWord,
    QWord,
    SQWord,
    Real4,
    Real8,
};
// "BYTE", "SDWORD"...; "" for None.
const char *ArgTypeName(ArgType type);
// The bytes a value of the type takes in a register or stack slot of its own
// (4 or 8 on x86, as the assembler counts a STDCALL argument).
unsigned ArgTypeStackBytes(ArgType type);

enum class CallConv : unsigned char {
    None,  // not a function
    Cdecl,
    Pascal,
    Thiscall,
    Stdcall,
    Fastcall,
    Clrcall,
    Eabi,
    Vectorcall,
    Swift,
    SwiftAsync,
};
// "__cdecl", "__thiscall"...; "" for None.
const char *CallConvWord(CallConv convention);

// Why a parameter or a return value has no argument type.
enum class NoFit : unsigned char {
    Fits,
    ClassByValue,   // a class, structure or union by value: its size is not in the name
    VectorByValue,  // a vector type (__m128...) by value
    MemberPointer,  // a pointer to a member or member function
    Other,          // nothing of the table (nullptr_t, a function by value...)
};

// One parameter, or the return value, as a prototype sees it.
struct ParamType {
    enum Kind : unsigned char {
        Value,      // of the table: `type`
        PointerTo,  // a pointer or reference to a type of the table: PTR `type`
        Pointer,    // any other pointer or reference: PTR
        Vararg,     // the `...` of a variadic function
        Void,       // a return value of void
        NoType,     // no argument type fits: `why`
    };
    Kind kind = NoType;
    ArgType type = ArgType::None;
    NoFit why = NoFit::Other;

    bool Fits() const { return kind != NoType; }
    // "SDWORD", "PTR SDWORD", "PTR", "VARARG"; "" for NoType and Void.
    std::string Text() const;
};

enum class DecoratedKind : unsigned char {
    Function,
    Variable,      // a global or a static member (local statics are CompilerMade)
    CompilerMade,  // virtual tables, string literals, type descriptors, guards,
                   // local statics, initializers and other symbols no source declares
    Unreadable,    // not a decorated C++ name we can read; `problem` says why
};

struct DecoratedSymbol {
    DecoratedKind kind = DecoratedKind::Unreadable;
    // The name with its scopes and template arguments, as the complete
    // text writes it: "geo::Area", "MaxOf<int>", "Box<struct Box<int>>::get",
    // "Counter::~Counter", "Counter::operator+=".
    std::string qualifiedName;
    // The complete text of the declaration, in the spelling of LLVM's
    // undecorator: "public: static int __cdecl Counter::Twice(int)",
    // "char const *Label". Empty for CompilerMade and Unreadable.
    std::string complete;

    // Functions.
    CallConv convention = CallConv::None;
    bool member = false;    // a member function that takes the object (not static)
    bool isStatic = false;  // a static member function
    bool isVirtual = false;
    bool structor = false;  // a constructor or destructor (no return type)
    // A thunk the compiler made to adjust the object's address before it
    // goes on to the member function of the same name.
    bool thunk = false;
    ParamType result;               // the return value (Void for none or void)
    std::vector<ParamType> params;  // in order; a trailing Vararg for `...`

    // Variables.
    bool staticMember = false;
    ParamType variable;            // the variable's own type, as for a parameter
    bool pointerVariable = false;  // its type is a pointer or reference
    // The pointer is marked __ptr64. On x64 every pointer is; an array, which
    // the name writes as a pointer to its element, is not.
    bool pointerMarked64 = false;

    std::string problem;  // for Unreadable
};

// Reads a decorated name ("?Area@geo@@YAHHH@Z", "?x@C@@2HA"...). Any name is
// answered; what cannot be read comes back Unreadable, never guessed.
DecoratedSymbol ReadDecoratedName(std::string_view decorated);

// The argument text of the parameters: ":SDWORD, :PTR REAL8" ("" for none).
// Only meaningful when every parameter fits.
std::string ArgumentText(const std::vector<ParamType> &params);
