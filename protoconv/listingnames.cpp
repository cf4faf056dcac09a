#include "protoconv/listingnames.h"

#include "protoconv/comdat_index.h"
#include "protoconv/gennames.h"
#include "protoconv/listingtext.h"

#include "textkit/parallel.h"

#include <algorithm>
#include <unordered_set>

namespace {

bool IsIdentByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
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

namespace {

// The candidates of one part of the listing, with their naming keys.
struct KeyedPart {
    std::vector<std::pair<uint32_t, std::string>> keys;  // (candidate, key)
};

}  // namespace

void ListingNames::EnsureCandidates() {
    if (built_.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(building_);
    if (built_.load(std::memory_order_relaxed))
        return;
    try {
        // Every candidate once, in listing order, as a generated include of
        // the listing takes them: a listing's COMDAT symbols are code.
        const size_t workers = WorkerLimit();
        const size_t cParts = workers <= 1 ? 1 : std::max<size_t>(1, std::min<size_t>(cbText_ >> 20, workers * 4));
        std::unordered_set<std::string_view> seen;
        for (const std::vector<SymbolCandidate> &part : ListingCandidates(pText_, cbText_, hasTailLine_, cParts))
            for (const SymbolCandidate &c : part) {
                const std::string_view symbol(pText_ + c.offSymbol, c.cchSymbol);
                if (seen.insert(symbol).second)
                    candidates_.push_back({symbol, true});
            }
        // Their keys, on several threads: only the names of a key are ever
        // worked out.
        constexpr size_t kPerPart = 4096;
        const size_t n = candidates_.size();
        std::vector<KeyedPart> parts((n + kPerPart - 1) / kPerPart);
        RunParts(parts.size(), [&](size_t part) {
            std::vector<std::string> keys;
            const size_t end = std::min(n, (part + 1) * kPerPart);
            for (size_t k = part * kPerPart; k < end; ++k) {
                NamingKeysOf(candidates_[k].symbol, candidates_[k].code, machine_, &keys);
                for (std::string &key : keys)
                    parts[part].keys.emplace_back(static_cast<uint32_t>(k), std::move(key));
            }
        });
        for (KeyedPart &part : parts)
            for (auto &entry : part.keys)
                byKey_[std::move(entry.second)].push_back(entry.first);
    } catch (...) {
        candidates_.clear();
        byKey_.clear();
        throw;
    }
    built_.store(true, std::memory_order_release);
}

void ListingNames::EnsureGlobals() {
    if (globalsBuilt_.load(std::memory_order_acquire))
        return;
    EnsureCandidates();
    std::lock_guard<std::mutex> lock(globalsLock_);
    if (globalsBuilt_.load(std::memory_order_relaxed))
        return;
    try {
        for (const Candidate &c : candidates_) {
            // Global functions by their symbol's form, "?name@@Y...", as the
            // index's lookup files them (a symbol past its end included).
            const std::string_view sym = c.symbol;
            const size_t at = sym.find("@@Y");
            if (sym.size() > 1 && sym[0] == '?' && sym[1] != '?' && at != std::string_view::npos &&
                sym.find('@') == at)
                globals_[std::string(sym.substr(1, at - 1))].emplace_back(sym);
        }
    } catch (...) {
        globals_.clear();
        throw;
    }
    globalsBuilt_.store(true, std::memory_order_release);
}

std::vector<GeneratedName> ListingNames::NamedGroup(const std::string &key) {
    EnsureCandidates();
    {
        std::lock_guard<std::mutex> lock(groupsLock_);
        const auto it = groups_.find(key);
        if (it != groups_.end())
            return it->second;
    }
    std::vector<GeneratedName> named;
    const auto members = byKey_.find(key);
    if (members != byKey_.end()) {
        GenerateRequest request;
        request.machine = machine_;
        for (uint32_t k : members->second)
            request.candidates.push_back({std::string(candidates_[k].symbol), candidates_[k].code});
        for (GeneratedName &g : GeneratedNames(request))
            // The others of the group are named among too few to be sure.
            if (NamingKey(g.name) == key)
                named.push_back(std::move(g));
    }
    std::lock_guard<std::mutex> lock(groupsLock_);
    return groups_.emplace(key, std::move(named)).first->second;
}

std::string ListingNames::FunctionOfGeneratedName(std::string_view name) {
    for (const GeneratedName &g : NamedGroup(std::string(NamingKey(name))))
        if (g.name == name)
            return g.function ? g.symbol : std::string();
    return std::string();
}

std::string ListingNames::ScopedGeneratedNames(std::string_view name) {
    const std::string key(name);
    {
        std::lock_guard<std::mutex> lock(groupsLock_);
        const auto it = scopedNames_.find(key);
        if (it != scopedNames_.end())
            return it->second;
    }
    std::vector<std::string> names;
    std::vector<std::string> keys;
    for (const std::string &symbol : ComdatScopedSymbols(pListing_, name)) {
        NamingKeysOf(symbol, true, machine_, &keys);
        for (const std::string &k : keys)
            for (const GeneratedName &g : NamedGroup(k))
                if (g.symbol == symbol && g.function)
                    names.push_back(g.name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string text;
    for (const std::string &generated : names)
        text.append(text.empty() ? "" : ", ").append(generated);
    std::lock_guard<std::mutex> lock(groupsLock_);
    scopedNames_.emplace(key, text);
    return text;
}

std::vector<std::string> ListingNames::GlobalFunctions(std::string_view name) {
    EnsureGlobals();
    const auto it = globals_.find(std::string(name));
    return it == globals_.end() ? std::vector<std::string>() : it->second;
}

bool MayBeGeneratedName(std::string_view name) {
    if (name.empty() || name.size() > kLongestGeneratedName || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (char c : name)
        if (!IsIdentByte(c))
            return false;
    return !IsAssemblerReservedWord(name);
}
