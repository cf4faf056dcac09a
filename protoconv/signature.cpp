// The reader of Microsoft-decorated names. It follows the grammar the
// compilers write: names with their back-references (0-9, ten names per
// template argument list), template instances, the special names of
// operators and structors, local scopes, and types with their own
// back-references (0-9, ten parameter types of more than one letter per
// symbol, shared with function types inside them). Anything outside it makes
// the whole name Unreadable: a prototype is never guessed.
#include "protoconv/signature.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace {

struct TypeNode;
using TypeRef = std::shared_ptr<const TypeNode>;

struct TypeNode {
    enum Cat : unsigned char {
        Prim,
        Void,
        Tag,
        Pointer,
        Reference,
        MemberPointer,
        Function,
        Array,
        Nullptr,
        Custom
    };
    Cat cat = Prim;
    ArgType prim = ArgType::None;  // Prim
    bool isEnum = false;           // Tag
    bool isVector = false;         // Tag
    std::string base;              // Prim, Void, Tag, Nullptr, Custom: "int", "struct Point"
    bool isConst = false;          // the type's own qualifiers
    bool isVolatile = false;
    // Pointer, Reference, MemberPointer.
    const char *symbol = "*";  // "*", "&", "&&"
    std::string pointerCv;     // the pointer's own: "const", "volatile", "const volatile"
    bool ptr64 = false;        // marked __ptr64
    std::string owner;         // MemberPointer: the class
    TypeRef pointee;
    // Function.
    TypeRef result;  // null for a structor
    CallConv conv = CallConv::None;
    std::vector<TypeRef> params;
    bool variadic = false;
    std::string thisQuals;  // " const", " &"...
    // Array.
    TypeRef element;
    std::string bounds;  // "[4][2]"
    // At least the length of the type's text: back-references let a short
    // name stand for a text many times as long, which the reader refuses
    // beyond kLongestText instead of spelling it out.
    size_t weight = 0;
};

constexpr size_t kLongestText = 16384;

size_t WeightOf(const TypeNode &t) {
    size_t w = 16 + t.base.size() + t.pointerCv.size() + t.owner.size() + t.thisQuals.size() + t.bounds.size();
    for (const TypeRef *child : {&t.pointee, &t.result, &t.element})
        if (*child)
            w += (*child)->weight;
    for (const TypeRef &p : t.params)
        w += p->weight + 2;
    return w;
}

std::string CvText(bool isConst, bool isVolatile) {
    std::string s;
    if (isConst)
        s += " const";
    if (isVolatile)
        s += " volatile";
    return s;
}

std::string Render(const TypeNode &t, const std::string &inner);

std::string ParamsText(const TypeNode &f) {
    std::string list;
    for (const TypeRef &p : f.params)
        list += (list.empty() ? "" : ", ") + Render(*p, std::string());
    if (f.variadic)
        list += list.empty() ? "..." : ", ...";
    return list.empty() ? "void" : list;
}

// A function type around a declarator that names a pointer to it:
// "int (__cdecl *)(int)", "void (__thiscall S::*)(int)".
std::string RenderFunction(const TypeNode &f, const std::string &declarator) {
    const std::string inner =
        std::string("(") + CallConvWord(f.conv) + " " + declarator + ")(" + ParamsText(f) + ")" + f.thisQuals;
    return f.result ? Render(*f.result, inner) : inner;
}

// The type as C++ writes it around the declarator `inner` (a name, "*",
// "* __cdecl f(void)"...), in the undecorator's spelling: "char const *x".
std::string Render(const TypeNode &t, const std::string &inner) {
    switch (t.cat) {
    case TypeNode::Pointer:
    case TypeNode::Reference:
    case TypeNode::MemberPointer: {
        std::string declarator = t.cat == TypeNode::MemberPointer ? t.owner + "::*" : std::string(t.symbol);
        declarator += t.pointerCv;
        if (!inner.empty()) {
            // A declarator that starts with a calling convention is a
            // function's; it stands apart from the pointer.
            if (!t.pointerCv.empty() || inner.compare(0, 2, "__") == 0)
                declarator += ' ';
            declarator += inner;
        }
        if (t.pointee->cat == TypeNode::Function)
            return RenderFunction(*t.pointee, declarator);
        if (t.pointee->cat == TypeNode::Array)
            return Render(*t.pointee->element, "(" + declarator + ")") + t.pointee->bounds;
        return Render(*t.pointee, declarator);
    }
    case TypeNode::Function:
        return RenderFunction(t, inner);
    case TypeNode::Array:
        return Render(*t.element, inner) + t.bounds;
    default:
        break;
    }
    const std::string text = t.base + CvText(t.isConst, t.isVolatile);
    return inner.empty() ? text : text + " " + inner;
}

struct Primitive {
    const char *code;
    const char *text;
    ArgType type;
};
// "X" (void) and "$$T" (nullptr_t) are handled apart.
const Primitive kPrimitives[] = {
    {"D", "char", ArgType::SByte},
    {"C", "signed char", ArgType::SByte},
    {"E", "unsigned char", ArgType::Byte},
    {"F", "short", ArgType::SWord},
    {"G", "unsigned short", ArgType::Word},
    {"H", "int", ArgType::SDWord},
    {"I", "unsigned int", ArgType::DWord},
    {"J", "long", ArgType::SDWord},
    {"K", "unsigned long", ArgType::DWord},
    {"M", "float", ArgType::Real4},
    {"N", "double", ArgType::Real8},
    {"O", "long double", ArgType::Real8},
    {"_N", "bool", ArgType::Byte},
    {"_J", "__int64", ArgType::SQWord},
    {"_K", "unsigned __int64", ArgType::QWord},
    {"_W", "wchar_t", ArgType::Word},
    {"_Q", "char8_t", ArgType::Byte},
    {"_S", "char16_t", ArgType::Word},
    {"_U", "char32_t", ArgType::DWord},
};

// Names the compilers give the vector types of the intrinsics headers.
bool IsVectorTypeName(const std::string &name) {
    return name.rfind("__m64", 0) == 0 || name.rfind("__m128", 0) == 0 || name.rfind("__m256", 0) == 0 ||
           name.rfind("__m512", 0) == 0 || name.rfind("__clang::__vector", 0) == 0;
}

ParamType Classify(const TypeNode &t) {
    ParamType p;
    switch (t.cat) {
    case TypeNode::Prim:
        p.kind = ParamType::Value;
        p.type = t.prim;
        return p;
    case TypeNode::Void:
        p.kind = ParamType::Void;
        return p;
    case TypeNode::Tag:
        if (t.isEnum) {
            p.kind = ParamType::Value;
            p.type = ArgType::SDWord;
        } else {
            p.kind = ParamType::NoType;
            p.why = t.isVector ? NoFit::VectorByValue : NoFit::ClassByValue;
        }
        return p;
    case TypeNode::Pointer:
    case TypeNode::Reference: {
        const ParamType to = Classify(*t.pointee);
        if (to.kind == ParamType::Value) {
            p.kind = ParamType::PointerTo;
            p.type = to.type;
        } else {
            p.kind = ParamType::Pointer;
        }
        return p;
    }
    case TypeNode::MemberPointer:
        p.kind = ParamType::NoType;
        p.why = NoFit::MemberPointer;
        return p;
    case TypeNode::Function:
    case TypeNode::Array:
    case TypeNode::Nullptr:
    case TypeNode::Custom:
        break;
    }
    p.kind = ParamType::NoType;
    p.why = NoFit::Other;
    return p;
}

// A name as a leaf of a qualified name: what kind of special name it is.
struct Ident {
    enum Special : unsigned char { Plain, Constructor, Destructor, Conversion };
    std::string text;
    Special special = Plain;
};

// What one symbol, nested or not, read as.
struct Symbol {
    DecoratedSymbol facts;
    std::string leaf;  // the unqualified name, for back-references to it
};

class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    Symbol Top() {
        Symbol sym;
        if (s_.substr(0, 3) == "??@") {
            Fail("a hashed name holds no signature");
        } else if (s_.empty() || s_[0] != '?') {
            Fail("not a decorated C++ name");
        } else {
            sym = ParseSymbol();
            if (!failed_ && i_ != s_.size())
                Fail("bytes behind the end of the name");
        }
        if (failed_) {
            sym.facts = DecoratedSymbol();
            sym.facts.kind = DecoratedKind::Unreadable;
            sym.facts.problem = problem_;
        }
        return sym;
    }

private:
    struct Context {
        std::vector<std::string> names;
        std::vector<TypeRef> params;
    };

    std::string_view s_;
    size_t i_ = 0;
    bool failed_ = false;
    std::string problem_;
    Context ctx_;
    // The reader recurses for nested names and types; a name deeper than
    // this is no name a compiler wrote.
    int depth_ = 0;
    static constexpr int kMaxDepth = 64;

    void Fail(const char *why) {
        if (!failed_) {
            failed_ = true;
            problem_ = why;
        }
        i_ = s_.size();
    }
    bool AtEnd() const { return i_ >= s_.size(); }
    char Peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
    bool StartsWith(std::string_view p) const { return s_.substr(i_, p.size()) == p; }
    bool Eat(char c) {
        if (Peek() == c && !AtEnd()) {
            ++i_;
            return true;
        }
        return false;
    }
    bool Eat(std::string_view p) {
        if (StartsWith(p)) {
            i_ += p.size();
            return true;
        }
        return false;
    }
    char Pop() {
        if (AtEnd()) {
            Fail("the name ends too early");
            return '\0';
        }
        return s_[i_++];
    }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    struct DepthGuard {
        Reader &r;
        explicit DepthGuard(Reader &reader) : r(reader) {
            if (++r.depth_ > kMaxDepth)
                r.Fail("nested too deeply");
        }
        ~DepthGuard() { --r.depth_; }
    };

    void Memorize(const std::string &name) {
        for (const std::string &n : ctx_.names)
            if (n == name)
                return;
        if (ctx_.names.size() < 10)
            ctx_.names.push_back(name);
    }

    // <number>: a digit for 1-10, or hex digits A-P ended by "@"; "?" before
    // it makes it negative.
    std::pair<uint64_t, bool> Number() {
        const bool negative = Eat('?');
        if (IsDigit(Peek()))
            return {static_cast<uint64_t>(Pop() - '0') + 1, negative};
        uint64_t value = 0;
        size_t digits = 0;
        while (!AtEnd()) {
            const char c = Pop();
            if (c == '@')
                return {value, negative};
            if (c < 'A' || c > 'P' || ++digits > 16)
                break;
            value = (value << 4) + static_cast<uint64_t>(c - 'A');
        }
        Fail("a number is not encoded as one");
        return {0, false};
    }
    std::string NumberText() {
        const auto n = Number();
        return (n.second ? "-" : "") + std::to_string(n.first);
    }

    std::string SimpleName(bool memorize) {
        const size_t at = s_.find('@', i_);
        if (at == std::string_view::npos || at == i_) {
            Fail("a name is not ended by '@'");
            return std::string();
        }
        std::string name(s_.substr(i_, at - i_));
        i_ = at + 1;
        if (memorize)
            Memorize(name);
        return name;
    }

    std::string BackRefName() {
        const size_t n = static_cast<size_t>(Pop() - '0');
        if (n >= ctx_.names.size()) {
            Fail("a name refers back to a name not yet seen");
            return std::string();
        }
        return ctx_.names[n];
    }

    std::string TemplateInstance(bool memorize) {
        DepthGuard guard(*this);
        Eat("?$");
        Context outer;
        std::swap(outer, ctx_);
        const Ident name = UnqualifiedSymbolName(true);
        std::string text = name.text;
        if (name.special == Ident::Constructor || name.special == Ident::Destructor ||
            name.special == Ident::Conversion)
            Fail("a template of a structor or conversion");
        const std::string args = TemplateArgs();
        std::swap(outer, ctx_);
        text += '<';
        text += args;
        text += '>';
        if (text.size() > kLongestText)
            Fail("its text would be longer than any a compiler writes");
        if (memorize && !failed_)
            Memorize(text);
        return text;
    }

    std::string TemplateArgs() {
        std::string text;
        bool first = true;
        while (!failed_ && !Eat('@')) {
            if (AtEnd()) {
                Fail("a template argument list is not ended");
                break;
            }
            // The separators of parameter packs stand for no argument.
            if (Eat("$S") || Eat("$$V") || Eat("$$$V") || Eat("$$Z"))
                continue;
            std::string arg;
            if (Eat("$$Y")) {
                arg = FullyQualifiedTypeName();
            } else if (Eat("$$B")) {
                arg = Render(*Type(Quals::Drop), std::string());
            } else if (Eat("$$C")) {
                arg = Render(*Type(Quals::Mangle), std::string());
            } else if (StartsWith("$1") || StartsWith("$H") || StartsWith("$I") || StartsWith("$J")) {
                ++i_;
                const char inheritance = Pop();
                if (Peek() == '?') {
                    const Symbol target = ParseSymbol();
                    Memorize(target.leaf);
                    arg = "&" + target.facts.complete;
                } else {
                    arg = "nullptr";
                }
                const int offsets = inheritance == 'J' ? 3 : inheritance == 'I' ? 2 : inheritance == 'H' ? 1 : 0;
                for (int k = 0; k < offsets; ++k)
                    Number();
            } else if (StartsWith("$E?")) {
                i_ += 2;
                arg = ParseSymbol().facts.qualifiedName;
            } else if (StartsWith("$F") || StartsWith("$G")) {
                ++i_;
                const int count = Pop() == 'F' ? 2 : 3;
                arg = "{";
                for (int k = 0; k < count; ++k)
                    arg += (k ? "," : "") + NumberText();
                arg += "}";
            } else if (Eat("$0")) {
                arg = NumberText();
            } else if (Peek() == '$' && Peek(1) != '$') {
                Fail("a kind of template argument this reader does not know");
            } else {
                arg = Render(*Type(Quals::Drop), std::string());
            }
            if (!first)
                text += ", ";
            text += arg;
            first = false;
            if (text.size() > kLongestText)
                Fail("its text would be longer than any a compiler writes");
        }
        return text;
    }

    static bool IsLocalScope(std::string_view s) {
        if (s.empty() || s[0] != '?')
            return false;
        s.remove_prefix(1);
        const size_t end = s.find('?');
        if (end == std::string_view::npos || end == 0)
            return false;
        std::string_view c = s.substr(0, end);
        if (c.size() == 1)
            return c[0] == '@' || IsDigit(c[0]);
        if (c.back() != '@')
            return false;
        c.remove_suffix(1);
        if (c[0] < 'B' || c[0] > 'P')
            return false;
        for (char d : c.substr(1))
            if (d < 'A' || d > 'P')
                return false;
        return true;
    }

    std::string NameScopePiece() {
        if (IsDigit(Peek()))
            return BackRefName();
        if (StartsWith("?$"))
            return TemplateInstance(true);
        if (StartsWith("?A")) {
            i_ += 2;
            const size_t at = s_.find('@', i_);
            if (at == std::string_view::npos) {
                Fail("an anonymous namespace is not ended");
                return std::string();
            }
            Memorize(std::string(s_.substr(i_, at - i_)));
            i_ = at + 1;
            return "`anonymous namespace'";
        }
        if (IsLocalScope(s_.substr(i_))) {
            DepthGuard guard(*this);
            ++i_;
            const std::string number = NumberText();
            Eat('?');
            const Symbol scope = ParseSymbol();
            return "`" + scope.facts.complete + "'::`" + number + "'";
        }
        return SimpleName(true);
    }

    // The scopes after the leaf, innermost first, up to the "@" that ends them.
    std::vector<std::string> NameScopeChain() {
        std::vector<std::string> scopes;
        while (!failed_ && !Eat('@')) {
            if (AtEnd()) {
                Fail("a qualified name is not ended");
                break;
            }
            scopes.push_back(NameScopePiece());
        }
        return scopes;
    }

    std::string Join(const std::vector<std::string> &scopes, const std::string &leaf) {
        std::string text;
        for (size_t k = scopes.size(); k-- > 0;)
            text += scopes[k] + "::";
        text += leaf;
        if (text.size() > kLongestText)
            Fail("its text would be longer than any a compiler writes");
        return text;
    }

    std::string FullyQualifiedTypeName() {
        std::string leaf;
        if (IsDigit(Peek()))
            leaf = BackRefName();
        else if (StartsWith("?$"))
            leaf = TemplateInstance(true);
        else
            leaf = SimpleName(true);
        return Join(NameScopeChain(), leaf);
    }

    Ident FunctionIdentifierCode() {
        Ident id;
        struct Code {
            const char *code;
            const char *text;
        };
        // After the "?" that marks a special name; the compiler-made ones in
        // the undecorator's short words.
        static const Code kCodes[] = {
            {"2", "operator new"},
            {"3", "operator delete"},
            {"4", "operator="},
            {"5", "operator>>"},
            {"6", "operator<<"},
            {"7", "operator!"},
            {"8", "operator=="},
            {"9", "operator!="},
            {"A", "operator[]"},
            {"C", "operator->"},
            {"D", "operator*"},
            {"E", "operator++"},
            {"F", "operator--"},
            {"G", "operator-"},
            {"H", "operator+"},
            {"I", "operator&"},
            {"J", "operator->*"},
            {"K", "operator/"},
            {"L", "operator%"},
            {"M", "operator<"},
            {"N", "operator<="},
            {"O", "operator>"},
            {"P", "operator>="},
            {"Q", "operator,"},
            {"R", "operator()"},
            {"S", "operator~"},
            {"T", "operator^"},
            {"U", "operator|"},
            {"V", "operator&&"},
            {"W", "operator||"},
            {"X", "operator*="},
            {"Y", "operator+="},
            {"Z", "operator-="},
            {"_0", "operator/="},
            {"_1", "operator%="},
            {"_2", "operator>>="},
            {"_3", "operator<<="},
            {"_4", "operator&="},
            {"_5", "operator|="},
            {"_6", "operator^="},
            {"_D", "`vbase dtor'"},
            {"_E", "`vector deleting dtor'"},
            {"_F", "`default ctor closure'"},
            {"_G", "`scalar deleting dtor'"},
            {"_H", "`vector ctor iterator'"},
            {"_I", "`vector dtor iterator'"},
            {"_J", "`vector vbase ctor iterator'"},
            {"_K", "`virtual displacement map'"},
            {"_L", "`eh vector ctor iterator'"},
            {"_M", "`eh vector dtor iterator'"},
            {"_N", "`eh vector vbase ctor iterator'"},
            {"_O", "`copy ctor closure'"},
            {"_T", "`local vftable ctor closure'"},
            {"_U", "operator new[]"},
            {"_V", "operator delete[]"},
            {"_X", "`placement delete closure'"},
            {"_Y", "`placement delete[] closure'"},
            {"__A", "`managed vector ctor iterator'"},
            {"__B", "`managed vector dtor iterator'"},
            {"__C", "`EH vector copy ctor iterator'"},
            {"__D", "`EH vector vbase copy ctor iterator'"},
            {"__G", "`vector copy ctor iterator'"},
            {"__H", "`vector vbase copy ctor iterator'"},
            {"__I", "`managed vector vbase copy ctor iterator'"},
            {"__L", "operator co_await"},
            {"__M", "operator<=>"},
        };
        Eat('?');
        if (Eat('0')) {
            id.special = Ident::Constructor;
            return id;
        }
        if (Eat('1')) {
            id.special = Ident::Destructor;
            return id;
        }
        if (Eat('B')) {
            id.special = Ident::Conversion;
            return id;
        }
        if (Eat("__K")) {
            id.text = "operator \"\"" + SimpleName(false);
            return id;
        }
        for (const Code &c : kCodes)
            if (Eat(c.code)) {
                id.text = c.text;
                return id;
            }
        Fail("a special name this reader does not know");
        return id;
    }

    Ident UnqualifiedSymbolName(bool memorize) {
        Ident id;
        if (IsDigit(Peek()))
            id.text = BackRefName();
        else if (StartsWith("?$"))
            id.text = TemplateInstance(false);
        else if (Peek() == '?')
            return FunctionIdentifierCode();
        else
            id.text = SimpleName(memorize);
        return id;
    }

    enum class Quals { Drop, Mangle, Result };

    // <qualifiers>: A-D (const, volatile) and Q-T (the same, of a member).
    bool Qualifiers(bool *pConst, bool *pVolatile, bool *pMember = nullptr) {
        const char c = Pop();
        bool member = false;
        int bits = 0;
        if (c >= 'A' && c <= 'D') {
            bits = c - 'A';
        } else if (c >= 'Q' && c <= 'T') {
            bits = c - 'Q';
            member = true;
        } else {
            Fail("a qualifier is not one");
            return false;
        }
        *pConst = (bits & 1) != 0;
        *pVolatile = (bits & 2) != 0;
        if (pMember != nullptr)
            *pMember = member;
        return true;
    }

    bool PointerExtQualifiers() {
        const bool ptr64 = Eat('E');
        Eat('I');
        Eat('F');
        return ptr64;
    }

    bool IsPointerType() const {
        if (StartsWith("$$Q"))
            return true;
        const char c = Peek();
        return c == 'A' || c == 'P' || c == 'Q' || c == 'R' || c == 'S';
    }

    bool IsMemberPointer() {
        if (Peek() == '$' || Peek() == 'A')
            return false;
        size_t k = i_ + 1;
        if (k < s_.size() && IsDigit(s_[k])) {
            if (s_[k] != '6' && s_[k] != '8')
                Fail("a pointer to a kind of function this reader does not know");
            return s_[k] == '8';
        }
        for (char ext : {'E', 'I', 'F'})
            if (k < s_.size() && s_[k] == ext)
                ++k;
        if (k >= s_.size()) {
            Fail("the name ends too early");
            return false;
        }
        const char q = s_[k];
        if (q >= 'A' && q <= 'D')
            return false;
        if (q >= 'Q' && q <= 'T')
            return true;
        Fail("a pointer's qualifier is not one");
        return false;
    }

    // <function-type>, behind the function's class (or "6", "8" of a
    // pointer to one): for a member, its object's qualifiers; then the
    // convention, the return type ("@" for a structor), the parameters and
    // the throw list ("Z", or "_E" for noexcept).
    TypeRef FunctionType(bool hasThis) {
        auto t = std::make_shared<TypeNode>();
        t->cat = TypeNode::Function;
        if (hasThis) {
            PointerExtQualifiers();
            std::string ref;
            if (Eat('G'))
                ref = " &";
            else if (Eat('H'))
                ref = " &&";
            bool isConst = false, isVolatile = false;
            Qualifiers(&isConst, &isVolatile);
            t->thisQuals = CvText(isConst, isVolatile) + ref;
        }
        t->conv = Convention();
        if (!Eat('@'))
            t->result = Type(Quals::Result);
        t->params = ParamList(&t->variadic);
        ThrowSpec();
        return Weighed(std::move(t));
    }

    TypeRef Weighed(std::shared_ptr<TypeNode> t) {
        t->weight = WeightOf(*t);
        if (t->weight > kLongestText) {
            Fail("its text would be longer than any a compiler writes");
            return Failed();
        }
        return t;
    }

    CallConv Convention() {
        switch (Pop()) {
        case 'A':
        case 'B':
            return CallConv::Cdecl;
        case 'C':
        case 'D':
            return CallConv::Pascal;
        case 'E':
        case 'F':
            return CallConv::Thiscall;
        case 'G':
        case 'H':
            return CallConv::Stdcall;
        case 'I':
        case 'J':
            return CallConv::Fastcall;
        case 'M':
        case 'N':
            return CallConv::Clrcall;
        case 'O':
        case 'P':
            return CallConv::Eabi;
        case 'Q':
            return CallConv::Vectorcall;
        case 'S':
            return CallConv::Swift;
        case 'W':
            return CallConv::SwiftAsync;
        default:
            Fail("a calling convention this reader does not know");
            return CallConv::None;
        }
    }

    std::vector<TypeRef> ParamList(bool *pVariadic) {
        std::vector<TypeRef> params;
        *pVariadic = false;
        if (Eat('X'))
            return params;
        while (!failed_ && Peek() != '@' && Peek() != 'Z') {
            if (AtEnd()) {
                Fail("a parameter list is not ended");
                break;
            }
            if (IsDigit(Peek())) {
                const size_t n = static_cast<size_t>(Pop() - '0');
                if (n >= ctx_.params.size()) {
                    Fail("a parameter refers back to a type not yet seen");
                    break;
                }
                params.push_back(ctx_.params[n]);
                continue;
            }
            const size_t start = i_;
            TypeRef t = Type(Quals::Drop);
            if (failed_)
                break;
            // One-letter types are not worth a back-reference.
            if (ctx_.params.size() < 10 && i_ - start > 1)
                ctx_.params.push_back(t);
            params.push_back(std::move(t));
        }
        if (failed_)
            return params;
        if (Eat('@'))
            return params;
        if (Eat('Z'))
            *pVariadic = true;
        return params;
    }

    void ThrowSpec() {
        if (Eat("_E") || Eat('Z'))
            return;
        Fail("a function type is not ended by its throw list");
    }

    TypeRef Type(Quals mode) {
        DepthGuard guard(*this);
        bool isConst = false, isVolatile = false;
        if (mode == Quals::Mangle || (mode == Quals::Result && Eat('?')))
            Qualifiers(&isConst, &isVolatile);
        if (failed_)
            return Failed();
        if (AtEnd()) {
            Fail("the name ends too early");
            return Failed();
        }
        auto t = std::make_shared<TypeNode>();
        const char c = Peek();
        if (c == 'T' || c == 'U' || c == 'V' || c == 'W') {
            ++i_;
            t->cat = TypeNode::Tag;
            const char *tag = c == 'T' ? "union " : c == 'U' ? "struct " : c == 'V' ? "class " : "enum ";
            if (c == 'W') {
                const char base = Pop();
                if (base < '0' || base > '7') {
                    Fail("an enum's underlying type is not one");
                    return Failed();
                }
                t->isEnum = true;
            }
            const std::string name = FullyQualifiedTypeName();
            t->base = tag + name;
            t->isVector = !t->isEnum && IsVectorTypeName(name);
        } else if (IsPointerType()) {
            if (IsMemberPointer())
                MemberPointer(t.get());
            else if (!failed_)
                PointerType(t.get());
        } else if (c == 'Y') {
            ++i_;
            t->cat = TypeNode::Array;
            const uint64_t dims = Number().first;
            for (uint64_t k = 0; k < dims && !failed_; ++k) {
                if (k == 64) {
                    Fail("an array of too many dimensions");
                    break;
                }
                t->bounds += "[" + std::to_string(Number().first) + "]";
            }
            bool elemConst = false, elemVolatile = false;
            if (Eat("$$C"))
                Qualifiers(&elemConst, &elemVolatile);
            auto element = std::make_shared<TypeNode>(*Type(Quals::Drop));
            element->isConst = element->isConst || elemConst;
            element->isVolatile = element->isVolatile || elemVolatile;
            t->element = element;
        } else if (StartsWith("$$A8@@") || StartsWith("$$A6")) {
            const bool member = Eat("$$A8@@");
            if (!member)
                i_ += 4;
            *t = *FunctionType(member);
        } else if (c == '?') {
            ++i_;
            t->cat = TypeNode::Custom;
            if (IsDigit(Peek()))
                t->base = BackRefName();
            else if (StartsWith("?$"))
                t->base = TemplateInstance(true);
            else
                t->base = SimpleName(true);
            if (!Eat('@'))
                Fail("a template parameter's type is not ended");
        } else if (Eat("$$T")) {
            t->cat = TypeNode::Nullptr;
            t->base = "std::nullptr_t";
        } else if (Eat('X')) {
            t->cat = TypeNode::Void;
            t->base = "void";
        } else {
            bool known = false;
            for (const Primitive &p : kPrimitives)
                if (Eat(p.code)) {
                    t->cat = TypeNode::Prim;
                    t->prim = p.type;
                    t->base = p.text;
                    known = true;
                    break;
                }
            if (!known) {
                Fail("a type this reader does not know");
                return Failed();
            }
        }
        if (failed_)
            return Failed();
        t->isConst = t->isConst || isConst;
        t->isVolatile = t->isVolatile || isVolatile;
        return Weighed(std::move(t));
    }

    static TypeRef Failed() {
        static const TypeRef failed = std::make_shared<TypeNode>();
        return failed;
    }

    // The pointer's own qualifiers and kind: "P" pointer, "Q" const, "R"
    // volatile, "S" both, "A" reference, "$$Q" rvalue reference.
    void PointerKind(TypeNode *t) {
        t->cat = TypeNode::Pointer;
        if (Eat("$$Q")) {
            t->cat = TypeNode::Reference;
            t->symbol = "&&";
            return;
        }
        switch (Pop()) {
        case 'A':
            t->cat = TypeNode::Reference;
            t->symbol = "&";
            break;
        case 'Q':
            t->pointerCv = "const";
            break;
        case 'R':
            t->pointerCv = "volatile";
            break;
        case 'S':
            t->pointerCv = "const volatile";
            break;
        default:
            break;
        }
    }

    void PointerType(TypeNode *t) {
        PointerKind(t);
        if (Eat('6')) {
            t->pointee = FunctionType(false);
            return;
        }
        t->ptr64 = PointerExtQualifiers();
        t->pointee = Type(Quals::Mangle);
    }

    void MemberPointer(TypeNode *t) {
        PointerKind(t);
        t->cat = TypeNode::MemberPointer;
        if (Eat('8')) {
            t->owner = FullyQualifiedTypeName();
            t->pointee = FunctionType(true);
            return;
        }
        t->ptr64 = PointerExtQualifiers();
        bool isConst = false, isVolatile = false, member = false;
        Qualifiers(&isConst, &isVolatile, &member);
        t->owner = FullyQualifiedTypeName();
        auto pointee = std::make_shared<TypeNode>(*Type(Quals::Drop));
        pointee->isConst = pointee->isConst || isConst;
        pointee->isVolatile = pointee->isVolatile || isVolatile;
        t->pointee = pointee;
    }

    // The special symbols that no source declares, after the leading "?".
    bool IsCompilerMade() const {
        static const char *const kPrefixes[] = {"?_7", "?_8", "?_9", "?_A",  "?_B",  "?_C",
                                                "?_P", "?_R", "?_S", "?__E", "?__F", "?__J"};
        for (const char *p : kPrefixes)
            if (StartsWith(p))
                return true;
        return false;
    }

    // A whole symbol at the reader's position, from its leading "?".
    Symbol ParseSymbol() {
        DepthGuard guard(*this);
        Symbol sym;
        DecoratedSymbol &f = sym.facts;
        if (!Eat('?')) {
            Fail("a nested name is not a decorated one");
            return sym;
        }
        if (IsCompilerMade()) {
            f.kind = DecoratedKind::CompilerMade;
            i_ = s_.size();
            return sym;
        }
        const Ident leaf = UnqualifiedSymbolName(true);
        const std::vector<std::string> scopes = NameScopeChain();
        if (failed_)
            return sym;
        std::string leafText = leaf.text;
        if (leaf.special == Ident::Constructor || leaf.special == Ident::Destructor) {
            if (scopes.empty()) {
                Fail("a constructor or destructor outside a class");
                return sym;
            }
            leafText = (leaf.special == Ident::Destructor ? "~" : "") + scopes.front();
        }

        const char storage = Peek();
        if (storage >= '0' && storage <= '4') {
            ++i_;
            sym.leaf = leafText;
            f.qualifiedName = Join(scopes, leafText);
            Variable(&f, storage);
            return sym;
        }
        f.kind = DecoratedKind::Function;
        FunctionEncoding(&f, scopes, &leafText, leaf.special);
        sym.leaf = leafText;
        return sym;
    }

    static const char *Access(int group) {
        return group == 0 ? "private: " : group == 1 ? "protected: " : "public: ";
    }

    void Variable(DecoratedSymbol *f, char storage) {
        // 4 is a function's local static: made by the compiler as far as a
        // program outside the function is concerned.
        f->kind = storage == '4' ? DecoratedKind::CompilerMade : DecoratedKind::Variable;
        f->staticMember = storage <= '2';
        auto t = std::make_shared<TypeNode>(*Type(Quals::Drop));
        bool isConst = false, isVolatile = false, member = false;
        if (t->cat == TypeNode::Pointer || t->cat == TypeNode::Reference) {
            PointerExtQualifiers();
            Qualifiers(&isConst, &isVolatile, &member);
            if (member)
                FullyQualifiedTypeName();
            auto pointee = std::make_shared<TypeNode>(*t->pointee);
            pointee->isConst = pointee->isConst || isConst;
            pointee->isVolatile = pointee->isVolatile || isVolatile;
            t->pointee = pointee;
        } else {
            Qualifiers(&isConst, &isVolatile);
            t->isConst = t->isConst || isConst;
            t->isVolatile = t->isVolatile || isVolatile;
        }
        f->variable = Classify(*t);
        f->pointerVariable = t->cat == TypeNode::Pointer || t->cat == TypeNode::Reference;
        f->pointerMarked64 = t->ptr64;
        f->complete = (f->staticMember ? std::string(Access(storage - '0')) + "static " : std::string()) +
                      Render(*t, f->qualifiedName);
    }

    void FunctionEncoding(DecoratedSymbol *f, const std::vector<std::string> &scopes, std::string *pLeaf,
                          Ident::Special special) {
        std::string &leafText = *pLeaf;
        Eat("$$J0");
        const char c = Pop();
        bool global = false, isStatic = false, isVirtual = false, noParams = false;
        int adjustments = 0;
        int access = -1;
        if (c == 'Y' || c == 'Z') {
            global = true;
        } else if (c == '9') {
            global = true;
            noParams = true;
        } else if (c >= 'A' && c <= 'X') {
            access = (c - 'A') / 8;
            const int kind = ((c - 'A') % 8) / 2;
            isStatic = kind == 1;
            // As the undecorator tells them: a private thunk is not called
            // virtual.
            isVirtual = kind == 2 || (kind == 3 && access != 0);
            if (kind == 3)
                adjustments = 1;
        } else if (c == '$') {
            const bool ex = Eat('R');
            const char v = Pop();
            if (v < '0' || v > '5') {
                Fail("a kind of function this reader does not know");
                return;
            }
            access = (v - '0') / 2;
            isVirtual = true;
            adjustments = ex ? 4 : 2;
        } else {
            Fail("a kind of function this reader does not know");
            return;
        }
        // A thunk's adjustments of the object's address, as 32-bit values.
        std::string adjust;
        for (int k = 0; k < adjustments; ++k) {
            const auto n = Number();
            const int64_t value = static_cast<int32_t>(static_cast<uint32_t>(n.first));
            adjust += (k ? ", " : "") + std::to_string(n.second ? -value : value);
        }
        std::string thunkText;
        if (adjustments == 1)
            thunkText = "`adjustor{" + adjust + "}'";
        else if (adjustments == 2)
            thunkText = "`vtordisp{" + adjust + "}'";
        else if (adjustments == 4)
            thunkText = "`vtordispex{" + adjust + "}'";
        f->thunk = adjustments != 0;
        f->isStatic = isStatic;
        f->isVirtual = isVirtual;
        f->member = !global && !isStatic;
        f->structor = special == Ident::Constructor || special == Ident::Destructor;
        if (noParams) {
            f->convention = CallConv::Cdecl;
            f->result.kind = ParamType::Void;
            f->qualifiedName = Join(scopes, leafText);
            f->complete = f->qualifiedName;
            return;
        }
        const TypeRef fn = FunctionType(f->member);
        if (failed_)
            return;
        f->convention = fn->conv;
        if (fn->result) {
            f->result = Classify(*fn->result);
            if (special == Ident::Conversion)
                leafText = "operator " + Render(*fn->result, std::string());
        } else {
            f->result.kind = ParamType::Void;
        }
        for (const TypeRef &p : fn->params) {
            ParamType pt = Classify(*p);
            // A void parameter stands for none only alone, as "X".
            if (pt.kind == ParamType::Void) {
                pt.kind = ParamType::NoType;
                pt.why = NoFit::Other;
            }
            f->params.push_back(pt);
        }
        if (fn->variadic) {
            ParamType v;
            v.kind = ParamType::Vararg;
            f->params.push_back(v);
        }
        f->qualifiedName = Join(scopes, leafText);
        std::string prefix = std::string(f->thunk ? "[thunk]: " : "") + (access >= 0 ? Access(access) : "");
        if (isStatic)
            prefix += "static ";
        if (isVirtual)
            prefix += "virtual ";
        const std::string declarator = std::string(CallConvWord(fn->conv)) + " " + f->qualifiedName + thunkText +
                                       "(" + ParamsText(*fn) + ")" + fn->thisQuals;
        f->complete = prefix + (fn->result ? Render(*fn->result, declarator) : declarator);
    }
};

}  // namespace

const char *ArgTypeName(ArgType type) {
    switch (type) {
    case ArgType::None:
        return "";
    case ArgType::Byte:
        return "BYTE";
    case ArgType::SByte:
        return "SBYTE";
    case ArgType::Word:
        return "WORD";
    case ArgType::SWord:
        return "SWORD";
    case ArgType::DWord:
        return "DWORD";
    case ArgType::SDWord:
        return "SDWORD";
    case ArgType::QWord:
        return "QWORD";
    case ArgType::SQWord:
        return "SQWORD";
    case ArgType::Real4:
        return "REAL4";
    case ArgType::Real8:
        return "REAL8";
    }
    return "";
}

unsigned ArgTypeStackBytes(ArgType type) {
    switch (type) {
    case ArgType::QWord:
    case ArgType::SQWord:
    case ArgType::Real8:
        return 8;
    default:
        return 4;
    }
}

const char *CallConvWord(CallConv convention) {
    switch (convention) {
    case CallConv::None:
        return "";
    case CallConv::Cdecl:
        return "__cdecl";
    case CallConv::Pascal:
        return "__pascal";
    case CallConv::Thiscall:
        return "__thiscall";
    case CallConv::Stdcall:
        return "__stdcall";
    case CallConv::Fastcall:
        return "__fastcall";
    case CallConv::Clrcall:
        return "__clrcall";
    case CallConv::Eabi:
        return "__eabi";
    case CallConv::Vectorcall:
        return "__vectorcall";
    case CallConv::Swift:
        return "__attribute__((__swiftcall__))";
    case CallConv::SwiftAsync:
        return "__attribute__((__swiftasynccall__))";
    }
    return "";
}

std::string ParamType::Text() const {
    switch (kind) {
    case Value:
        return ArgTypeName(type);
    case PointerTo:
        return std::string("PTR ") + ArgTypeName(type);
    case Pointer:
        return "PTR";
    case Vararg:
        return "VARARG";
    case Void:
    case NoType:
        break;
    }
    return std::string();
}

std::string ArgumentText(const std::vector<ParamType> &params) {
    std::string text;
    for (const ParamType &p : params) {
        if (!text.empty())
            text += ", ";
        text += ":" + p.Text();
    }
    return text;
}

DecoratedSymbol ReadDecoratedName(std::string_view decorated) {
    Reader reader(decorated);
    return reader.Top().facts;
}
