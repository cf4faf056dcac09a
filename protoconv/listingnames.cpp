#include "protoconv/listingnames.h"

#include "protoconv/comdat_index.h"
#include "protoconv/gennames.h"
#include "protoconv/listingtext.h"

#include <algorithm>
#include <unordered_set>

namespace {

bool IsIdentByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The collapsed qualified name of a symbol of the plain forms
// "?name@scope@...@@X", "??0name@scope@@X" and "??1name@@X" read from its
// text alone (scopes in reverse, joined by "_"), and whether it is a
// function (a variable's "@@" is followed by a digit); false for any other
// form (templates, back references, operators), which only the reader of
// decorated names tells.
bool PlainBase(std::string_view sym, std::string *pBase, bool *pFunction) {
    size_t at = 1;
    bool structor = false;
    if (sym.size() > 3 && sym[0] == '?' && sym[1] == '?' && (sym[2] == '0' || sym[2] == '1')) {
        at = 3;
        structor = true;
    } else if (sym.size() < 2 || sym[0] != '?' || sym[1] == '?') {
        return false;
    }
    const size_t end = sym.find("@@", at);
    if (end == std::string_view::npos || end + 2 >= sym.size())
        return false;
    std::vector<std::string_view> parts;
    for (size_t i = at; i <= end;) {
        const size_t next = sym.find('@', i);
        const std::string_view part = sym.substr(i, next - i);
        if (part.empty() || (part[0] >= '0' && part[0] <= '9'))
            return false;
        for (char c : part)
            if (!IsIdentByte(c))
                return false;
        parts.push_back(part);
        i = next + 1;
        if (next == end)
            break;
    }
    if (structor)
        parts.insert(parts.begin(), parts.front());
    pBase->clear();
    for (size_t k = parts.size(); k-- > 0;)
        pBase->append(pBase->empty() ? "" : "_").append(parts[k]);
    *pFunction = !(sym[end + 2] >= '0' && sym[end + 2] <= '9');
    return true;
}

}  // namespace

bool SpelledAsDecorated(std::string_view symbol) {
    for (char c : symbol)
        if (!IsIdentByte(c) && c != '?' && c != '@' && c != '$')
            return false;
    return true;
}

namespace {

// The collapsed qualified name of any symbol, "" when it is no function.
std::string FunctionBase(std::string_view sym) {
    std::string base;
    bool function = false;
    if (PlainBase(sym, &base, &function))
        return function ? base : std::string();
    const DecoratedSymbol d = ReadDecoratedName(sym);
    if (d.kind != SymbolKind::Function || d.thunk)
        return std::string();
    return CollapseToIdentifier(d.qualifiedName);
}

}  // namespace

void ChooseOverload(const std::vector<std::string> &rivals, std::string_view argText, ListingMachine machine,
                    std::string *pSymbol, OverloadChoice *pChoice) {
    const std::vector<std::string> types = PrototypeArgumentTypes(argText);
    const std::string *exact = nullptr, *sized = nullptr;
    size_t cExact = 0, cSized = 0;
    for (const std::string &symbol : rivals) {
        // One the assembler cannot name is never chosen.
        if (symbol.size() > kLongestUsableSymbol)
            continue;
        const OverloadFit fit = FitPrototype(ReadDecoratedName(symbol), types, machine);
        if (fit == OverloadFit::Exact && cExact++ == 0)
            exact = &symbol;
        else if (fit == OverloadFit::SizeClass && cSized++ == 0)
            sized = &symbol;
    }
    pSymbol->clear();
    if (cExact == 1) {
        *pSymbol = *exact;
        *pChoice = OVERLOAD_EXACT;
    } else if (cExact == 0 && cSized == 1) {
        *pSymbol = *sized;
        *pChoice = OVERLOAD_SIZE_CLASS;
    } else {
        *pChoice = cExact + cSized > 1 ? OVERLOAD_AMBIGUOUS : OVERLOAD_FIRST;
    }
}

void ListingNames::Build() {
    GenerateRequest request;
    request.machine = machine_;
    {
        std::unordered_set<std::string_view> seen;
        for (const std::vector<SymbolCandidate> &part : ListingCandidates(pText_, cbText_, hasTailLine_, 1))
            for (const SymbolCandidate &c : part) {
                const std::string_view symbol(pText_ + c.offSymbol, c.cchSymbol);
                if (seen.insert(symbol).second)
                    request.candidates.push_back({std::string(symbol), true});
            }
    }
    std::unordered_set<std::string> functions;  // by symbol
    for (const GenerateCandidate &c : request.candidates) {
        // Global functions by their symbol's form, "?name@@Y...", as the
        // index's lookup files them (a symbol past its end included).
        const std::string &sym = c.symbol;
        const size_t at = sym.find("@@Y");
        if (sym.size() > 1 && sym[0] == '?' && sym[1] != '?' && at != std::string::npos && sym.find('@') == at)
            globals_[sym.substr(1, at - 1)].push_back(sym);
        const DecoratedSymbol d = ReadDecoratedName(sym);
        if (d.kind == SymbolKind::Function && !d.thunk)
            functions.insert(sym);
    }
    for (const GeneratedName &g : GeneratedNames(request)) {
        if (functions.count(g.symbol) == 0)
            continue;
        byGenerated_.emplace(g.name, g.symbol);
    }
}

void ListingNames::EnsureBuilt() {
    if (built_.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(building_);
    if (built_.load(std::memory_order_relaxed))
        return;
    try {
        Build();
    } catch (...) {
        byGenerated_.clear();
        globals_.clear();
        throw;
    }
    built_.store(true, std::memory_order_release);
}

void ListingNames::EnsureTemplates() {
    if (templated_.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(templating_);
    if (templated_.load(std::memory_order_relaxed))
        return;
    std::vector<std::pair<DWORD, std::string_view>> found;
    ComdatCandidatesWithPrefix(pListing_, "??$", &found);
    try {
        for (const auto &c : found) {
            const size_t at = c.second.find('@', 3);
            // By the name as a generated name spells it: its pieces are
            // what the look-up tries.
            if (at != std::string_view::npos && at > 3)
                templateNames_[CollapseToIdentifier(c.second.substr(3, at - 3))].push_back(c);
        }
    } catch (...) {
        templateNames_.clear();
        throw;
    }
    templated_.store(true, std::memory_order_release);
}

// A generated name starts with the collapsed qualified name, whose every
// part (a scope, the function's own name, a template's name) is a run of
// the generated name's "_"-separated pieces: the functions filed under
// each run are all that can have it, and all that share its first name,
// so that the collisions among them name them as the whole include would.
std::string ListingNames::IndexedFunctionOf(std::string_view name) {
    EnsureTemplates();
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < name.size(); ++i)
        if (name[i] == '_')
            starts.push_back(i + 1);
    std::vector<std::pair<DWORD, std::string_view>> found;
    for (size_t a = 0; a < starts.size(); ++a)
        for (size_t b = a; b < starts.size(); ++b) {
            const size_t end = b + 1 < starts.size() ? starts[b + 1] - 1 : name.size();
            if (end <= starts[a])
                continue;
            const std::string_view run = name.substr(starts[a], end - starts[a]);
            ComdatFiledUnder(pListing_, run, &found);
            const auto it = templateNames_.find(std::string(run));
            if (it != templateNames_.end())
                found.insert(found.end(), it->second.begin(), it->second.end());
        }
    if (found.empty())
        return std::string();
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    // Only the functions whose own name the generated name begins with can
    // have it, and all that collide with them share that name.
    std::vector<std::pair<DWORD, std::string_view>> kept;
    for (const auto &c : found) {
        if (!SpelledAsDecorated(c.second))
            continue;
        const std::string base = FunctionBase(c.second);
        // A name cut for its length keeps the first of its base.
        constexpr size_t kCut = kLongestGeneratedName - 9;
        const bool cut = base.size() > kCut && name.size() > kCut && name.compare(0, kCut, base, 0, kCut) == 0;
        if (!base.empty() && (cut || (name.compare(0, base.size(), base) == 0 &&
                                      (name.size() == base.size() || name[base.size()] == '_'))))
            kept.push_back(c);
    }
    found.swap(kept);
    if (found.empty())
        return std::string();
    GenerateRequest request;
    request.machine = machine_;
    for (const auto &c : found)
        request.candidates.push_back({std::string(c.second), true});
    for (const GeneratedName &g : GeneratedNames(request))
        if (g.name == name && ReadDecoratedName(g.symbol).kind == SymbolKind::Function)
            return g.symbol;
    return std::string();
}

std::string ListingNames::ScopedGeneratedNames(std::string_view name) {
    const std::string key(name);
    {
        std::lock_guard<std::mutex> lock(scopedLock_);
        const auto it = scopedNames_.find(key);
        if (it != scopedNames_.end())
            return it->second;
    }
    std::string text;
    const std::vector<std::string> scoped = ComdatScopedSymbols(pListing_, name);
    if (!scoped.empty())
        for (const std::string &generated : GeneratedNamesOfScoped(scoped, name))
            text.append(text.empty() ? "" : ", ").append(generated);
    std::lock_guard<std::mutex> lock(scopedLock_);
    scopedNames_.emplace(key, text);
    return text;
}

std::string ListingNames::FunctionOfGeneratedName(std::string_view name) {
    if (pListing_ != nullptr && ComdatIndexCovers(pListing_))
        return IndexedFunctionOf(name);
    EnsureBuilt();
    const auto it = byGenerated_.find(std::string(name));
    return it == byGenerated_.end() ? std::string() : it->second;
}

std::vector<std::string> ListingNames::GlobalFunctions(std::string_view name) {
    EnsureBuilt();
    const auto it = globals_.find(std::string(name));
    return it == globals_.end() ? std::vector<std::string>() : it->second;
}


std::vector<std::string> GeneratedNamesOfScoped(const std::vector<std::string> &symbols, std::string_view name) {
    // Read from the symbols' form where it tells the name; only the
    // functions whose names collide are read whole, for their types.
    const std::string scoped = "_" + std::string(name);
    std::unordered_map<std::string, std::vector<const std::string *>> byBase;
    std::vector<std::string> order;
    for (const std::string &symbol : symbols) {
        std::string base = FunctionBase(symbol);
        if (base.size() <= scoped.size() ||
            base.compare(base.size() - scoped.size(), std::string::npos, scoped) != 0)
            continue;
        std::vector<const std::string *> &group = byBase[base];
        if (group.empty())
            order.push_back(base);
        if (std::find_if(group.begin(), group.end(), [&](const std::string *s) { return *s == symbol; }) ==
            group.end())
            group.push_back(&symbol);
    }
    std::vector<std::string> names;
    for (const std::string &base : order) {
        const std::vector<const std::string *> &group = byBase[base];
        if (group.size() == 1 && !IsAssemblerReservedWord(base) && base.size() <= kLongestGeneratedName) {
            names.push_back(base);
            continue;
        }
        std::vector<NameRequest> requests;
        for (const std::string *symbol : group) {
            const DecoratedSymbol d = ReadDecoratedName(*symbol);
            NameRequest request;
            request.qualifiedName = d.qualifiedName;
            request.decorated = *symbol;
            for (const ParamType &p : d.params)
                request.types.push_back(p.Fits() ? p.Text() : "ANY");
            requests.push_back(std::move(request));
        }
        for (std::string &generated : GenerateNames(requests))
            names.push_back(std::move(generated));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}
