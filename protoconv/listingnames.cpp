#include "protoconv/listingnames.h"

#include "protoconv/comdat_index.h"
#include "protoconv/gennames.h"
#include "protoconv/listingtext.h"

#include <algorithm>
#include <unordered_set>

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
            if (at != std::string_view::npos && at > 3)
                templates_[c.second.substr(3, at - 3)].push_back(c);
        }
    } catch (...) {
        templates_.clear();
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
            const auto it = templates_.find(run);
            if (it != templates_.end())
                found.insert(found.end(), it->second.begin(), it->second.end());
        }
    if (found.empty())
        return std::string();
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    GenerateRequest request;
    request.machine = machine_;
    for (const auto &c : found)
        request.candidates.push_back({std::string(c.second), true});
    for (const GeneratedName &g : GeneratedNames(request))
        if (g.name == name && ReadDecoratedName(g.symbol).kind == SymbolKind::Function)
            return g.symbol;
    return std::string();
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
    std::vector<NameRequest> requests;
    for (const std::string &symbol : symbols) {
        const DecoratedSymbol d = ReadDecoratedName(symbol);
        const std::string &q = d.qualifiedName;
        if (d.kind != SymbolKind::Function || d.thunk || q.find('<') != std::string::npos ||
            q.size() < name.size() + 2 ||
            q.compare(q.size() - name.size() - 2, std::string::npos, std::string("::") + std::string(name)) != 0)
            continue;
        NameRequest request;
        request.qualifiedName = q;
        request.decorated = symbol;
        for (const ParamType &p : d.params)
            request.types.push_back(p.Fits() ? p.Text() : "ANY");
        requests.push_back(std::move(request));
    }
    std::vector<std::string> names = GenerateNames(requests);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}
