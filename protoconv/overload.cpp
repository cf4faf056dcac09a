// The fit of a prototype to an overload, from the argument types alone.
#include "protoconv/overload.h"

namespace {

bool IsBlankByte(char c) { return c == ' ' || c == '\t'; }

char UpperByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string NormalType(std::string_view text) {
    std::string type;
    size_t k = 0;
    while (k < text.size()) {
        while (k < text.size() && IsBlankByte(text[k]))
            ++k;
        const size_t start = k;
        while (k < text.size() && !IsBlankByte(text[k]))
            ++k;
        if (k == start)
            break;
        if (!type.empty())
            type += ' ';
        for (size_t j = start; j < k; ++j)
            type += UpperByte(text[j]);
    }
    return type;
}

// The size class of an argument type; different classes never fit.
enum class SizeClass { Byte, Word, Dword, Qword, Real4, Real8, Real10, Vararg, Unknown };

SizeClass ClassOfArgument(const std::string &type, bool x64) {
    if (type == "BYTE" || type == "SBYTE")
        return SizeClass::Byte;
    if (type == "WORD" || type == "SWORD")
        return SizeClass::Word;
    if (type == "REAL4")
        return SizeClass::Real4;
    if (type == "REAL8")
        return SizeClass::Real8;
    if (type == "TBYTE" || type == "REAL10")
        return SizeClass::Real10;
    if (type == "VARARG")
        return SizeClass::Vararg;
    if (type == "QWORD" || type == "SQWORD")
        return SizeClass::Qword;
    if (type == "DWORD" || type == "SDWORD")
        return SizeClass::Dword;
    // PTR of any kind, and every other type name: on x86 the 4-byte
    // handles and pointers of the Windows includes, on x64 their 8 bytes.
    return x64 ? SizeClass::Qword : SizeClass::Dword;
}

SizeClass ClassOfParameter(const ParamType &p, bool x64) {
    switch (p.kind) {
    case ParamType::Value:
        return ClassOfArgument(ArgTypeName(p.type), x64);
    case ParamType::PointerTo:
    case ParamType::Pointer:
        return x64 ? SizeClass::Qword : SizeClass::Dword;
    case ParamType::Vararg:
        return SizeClass::Vararg;
    case ParamType::Void:
    case ParamType::NoType:
        break;
    }
    return SizeClass::Unknown;
}

}  // namespace

std::vector<std::string> PrototypeArgumentTypes(std::string_view args) {
    const size_t comment = args.find(';');
    if (comment != std::string_view::npos)
        args = args.substr(0, comment);
    std::vector<std::string> types;
    size_t start = 0;
    while (start <= args.size()) {
        size_t end = args.find(',', start);
        if (end == std::string_view::npos)
            end = args.size();
        std::string_view param = args.substr(start, end - start);
        const size_t colon = param.find(':');
        if (colon != std::string_view::npos)
            param = param.substr(colon + 1);
        const std::string type = NormalType(param);
        if (!type.empty())
            types.push_back(type);
        start = end + 1;
    }
    return types;
}

OverloadFit FitPrototype(const DecoratedSymbol &function, const std::vector<std::string> &argTypes,
                         ListingMachine machine) {
    if (function.kind != DecoratedKind::Function)
        return OverloadFit::None;
    const bool x64 = machine == MACHINE_X64;
    std::vector<ParamType> params = function.params;
    if (function.member && function.convention != CallConv::Thiscall) {
        ParamType object;
        object.kind = ParamType::Pointer;
        params.insert(params.begin(), object);
    }
    bool exact = true;
    size_t k = 0;
    for (; k < params.size() && k < argTypes.size(); ++k) {
        const SizeClass arg = ClassOfArgument(argTypes[k], x64);
        const SizeClass param = ClassOfParameter(params[k], x64);
        if (arg == SizeClass::Vararg || param == SizeClass::Vararg)
            return exact && arg == param && k + 1 == params.size() && k + 1 == argTypes.size()
                       ? OverloadFit::Exact
                       : OverloadFit::SizeClass;
        if (param == SizeClass::Unknown || arg != param)
            return OverloadFit::None;
        if (!params[k].Fits() || params[k].Text() != argTypes[k])
            exact = false;
    }
    if (k != params.size() || k != argTypes.size())
        return OverloadFit::None;
    return exact ? OverloadFit::Exact : OverloadFit::SizeClass;
}
