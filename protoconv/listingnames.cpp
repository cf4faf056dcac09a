#include "protoconv/listingnames.h"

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

std::string ListingNames::FunctionOfGeneratedName(std::string_view name) {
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
