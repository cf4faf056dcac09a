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

void ListingNames::EnsureCandidates() {
    if (built_.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(building_);
    if (built_.load(std::memory_order_relaxed))
        return;
    try {
        // Every candidate in input order, as a generated include of the same
        // input takes them (one offered twice is named once there, and has
        // the same bases): a listing's COMDAT symbols are code; an object's
        // in a section of code or data.
        if (source_.form == SOURCE_OBJECTS) {
            candidates_.reserve(source_.candidates.size());
            for (const SymbolCandidateOf &c : source_.candidates)
                if (c.kind != SYMBOL_OTHER)
                    candidates_.push_back({c.name, c.kind != SYMBOL_DATA});
        } else {
            const std::vector<std::vector<SymbolCandidate>> found =
                ListingCandidates(pText_, cbText_, hasTailLine_, 1);
            size_t cFound = 0;
            for (const std::vector<SymbolCandidate> &part : found)
                cFound += part.size();
            candidates_.reserve(cFound);
            for (const std::vector<SymbolCandidate> &part : found)
                for (const SymbolCandidate &c : part)
                    candidates_.push_back({std::string_view(pText_ + c.offSymbol, c.cchSymbol), true});
        }
        // Their bases, in parts on several threads, each part's texts one
        // behind the other in a text of its own. Only a part is ever named.
        const size_t n = candidates_.size();
        struct Part {
            std::string texts;
            std::vector<Base> read;
            std::vector<uint32_t> count;
        };
        constexpr size_t kPerPart = 4096;
        std::vector<Part> parts((n + kPerPart - 1) / kPerPart);
        RunParts(parts.size(), [&](size_t part) {
            Part &out = parts[part];
            std::vector<std::string> read;
            const uint32_t end = static_cast<uint32_t>(std::min(n, (part + 1) * kPerPart));
            for (uint32_t k = static_cast<uint32_t>(part * kPerPart); k < end; ++k) {
                PossibleBasesOf(SymbolOf(k), candidates_[k].code, machine_, &read);
                out.count.push_back(static_cast<uint32_t>(read.size()));
                for (const std::string &base : read) {
                    out.read.push_back(
                        {static_cast<uint32_t>(out.texts.size()), static_cast<uint32_t>(base.size()), k});
                    out.texts += base;
                }
            }
        });
        size_t cBases = 0, cbTexts = 0;
        for (const Part &part : parts) {
            cBases += part.read.size();
            cbTexts += part.texts.size();
        }
        baseStart_.reserve(n + 1);
        read_.reserve(cBases);
        bases_.reserve(cbTexts);
        for (Part &part : parts) {
            const uint32_t shift = static_cast<uint32_t>(bases_.size());
            size_t at = 0;
            for (uint32_t c : part.count) {
                baseStart_.push_back(static_cast<uint32_t>(read_.size()));
                for (uint32_t i = 0; i < c; ++i, ++at)
                    read_.push_back({part.read[at].at + shift, part.read[at].cch, part.read[at].candidate});
            }
            bases_ += part.texts;
            std::string().swap(part.texts);
        }
        baseStart_.push_back(static_cast<uint32_t>(read_.size()));
        sorted_ = read_;
        std::sort(sorted_.begin(), sorted_.end(), [this](const Base &x, const Base &y) {
            const std::string_view a = TextOf(x), b = TextOf(y);
            return a < b || (a == b && x.candidate < y.candidate);
        });
    } catch (...) {
        candidates_.clear();
        bases_.clear();
        read_.clear();
        baseStart_.clear();
        sorted_.clear();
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
        // The symbols as the lookups read them: a listing's COMDAT symbols;
        // of an object's, those of code, each as the line DUMPBIN prints
        // for it reads.
        std::vector<std::string_view> read;
        if (source_.form == SOURCE_OBJECTS) {
            for (const SymbolCandidateOf &c : source_.candidates) {
                LookupSpan span;
                if (c.kind == SYMBOL_CODE && LookupSpanOf(c.name, &span))
                    read.push_back(c.name.substr(span.at, span.cch));
            }
        } else {
            for (const Candidate &c : candidates_)
                read.push_back(c.symbol);
        }
        std::unordered_set<std::string_view> seen;
        for (const std::string_view sym : read) {
            // Global functions by their symbol's form, "?name@@Y...", as the
            // index's lookup files them (a symbol past its end included).
            const size_t at = sym.find("@@Y");
            if (sym.size() > 1 && sym[0] == '?' && sym[1] != '?' && at != std::string_view::npos &&
                sym.find('@') == at && seen.insert(sym).second)
                globals_[std::string(sym.substr(1, at - 1))].emplace_back(sym);
        }
    } catch (...) {
        globals_.clear();
        throw;
    }
    globalsBuilt_.store(true, std::memory_order_release);
}

void ListingNames::WithBase(std::string_view base, std::vector<uint32_t> *pMembers) const {
    const auto less = [this](const Base &e, std::string_view b) { return TextOf(e) < b; };
    for (auto it = std::lower_bound(sorted_.begin(), sorted_.end(), base, less);
         it != sorted_.end() && TextOf(*it) == base; ++it)
        pMembers->push_back(it->candidate);
}

const ListingNames::Named *ListingNames::NamedPartOf(const std::vector<std::string_view> &seeds) {
    EnsureCandidates();
    std::vector<uint32_t> members;
    for (std::string_view base : seeds)
        WithBase(base, &members);
    if (members.empty())
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(partsLock_);
        const auto known = partOf_.find(members.front());
        if (known != partOf_.end())
            return named_.at(known->second).get();
    }
    // Two names can only ever be equal when one's base is the other's, or
    // the other's up to a "_": the part is what such bases link.
    const auto less = [this](const Base &e, std::string_view b) { return TextOf(e) < b; };
    std::unordered_set<uint32_t> part(members.begin(), members.end());
    std::unordered_set<std::string_view> expanded;
    std::vector<uint32_t> pending(members.begin(), members.end());
    std::string longer;
    while (!pending.empty()) {
        const uint32_t m = pending.back();
        pending.pop_back();
        std::vector<uint32_t> linked;
        for (uint32_t b = baseStart_[m]; b < baseStart_[m + 1]; ++b) {
            const std::string_view base = TextOf(read_[b]);
            if (!expanded.insert(base).second)
                continue;
            WithBase(base, &linked);
            for (size_t at = base.find('_'); at != std::string_view::npos; at = base.find('_', at + 1))
                WithBase(base.substr(0, at), &linked);
            longer.assign(base).push_back('_');
            for (auto it = std::lower_bound(sorted_.begin(), sorted_.end(), std::string_view(longer), less);
                 it != sorted_.end() && TextOf(*it).substr(0, longer.size()) == longer; ++it)
                linked.push_back(it->candidate);
        }
        for (uint32_t other : linked)
            if (part.insert(other).second)
                pending.push_back(other);
    }
    std::vector<uint32_t> ordered(part.begin(), part.end());
    std::sort(ordered.begin(), ordered.end());
    auto named = std::make_unique<Named>();
    GenerateRequest request;
    request.machine = machine_;
    request.candidates.reserve(ordered.size());
    for (uint32_t k : ordered)
        request.candidates.push_back({std::string(SymbolOf(k)), candidates_[k].code});
    named->names = GeneratedNames(request);
    for (size_t i = 0; i < named->names.size(); ++i)
        named->byName.emplace(named->names[i].name, i);
    std::lock_guard<std::mutex> lock(partsLock_);
    const auto known = partOf_.find(ordered.front());
    if (known != partOf_.end())
        return named_.at(known->second).get();  // named meanwhile on another thread
    for (uint32_t k : ordered)
        partOf_.emplace(k, ordered.front());
    return named_.emplace(ordered.front(), std::move(named)).first->second.get();
}

std::string ListingNames::FunctionOfGeneratedName(std::string_view name) {
    {
        std::lock_guard<std::mutex> lock(partsLock_);
        const auto it = functionOf_.find(name);
        if (it != functionOf_.end())
            return it->second;
    }
    std::string symbol = NamedFunctionOf(name);
    std::lock_guard<std::mutex> lock(partsLock_);
    functionOf_.emplace(std::string(name), symbol);
    return symbol;
}

std::string ListingNames::NamedFunctionOf(std::string_view name) {
    // Only a candidate whose base starts the name (up to a "_", or its first
    // bytes when cut) can have it; most names asked for have none.
    std::vector<std::string_view> seeds;
    for (size_t at = name.find('_');; at = name.find('_', at + 1)) {
        seeds.push_back(name.substr(0, at));
        if (at == std::string_view::npos)
            break;
    }
    if (name.size() > kLongestGeneratedBase)
        seeds.push_back(name.substr(0, kLongestGeneratedBase));
    const Named *named = NamedPartOf(seeds);
    if (named == nullptr)
        return std::string();
    const auto it = named->byName.find(name);
    if (it == named->byName.end() || !named->names[it->second].function)
        return std::string();
    return named->names[it->second].symbol;
}

std::string ListingNames::ScopedGeneratedNames(std::string_view name) {
    {
        std::lock_guard<std::mutex> lock(partsLock_);
        const auto it = scopedNames_.find(name);
        if (it != scopedNames_.end())
            return it->second;
    }
    std::vector<std::string> names;
    std::vector<std::string> bases;
    for (const std::string &symbol : ComdatScopedSymbols(pListing_, name)) {
        PossibleBasesOf(symbol, true, machine_, &bases);
        const Named *named = NamedPartOf(std::vector<std::string_view>(bases.begin(), bases.end()));
        if (named == nullptr)
            continue;
        for (const GeneratedName &g : named->names)
            if (g.symbol == symbol && g.function)
                names.push_back(g.name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string text;
    for (const std::string &generated : names)
        text.append(text.empty() ? "" : ", ").append(generated);
    std::lock_guard<std::mutex> lock(partsLock_);
    scopedNames_.emplace(std::string(name), text);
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
