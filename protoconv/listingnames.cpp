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
    } else if (cExact > 1 || cSized > 1) {
        // The first of those that fit, as the warning says: the listing's
        // first may be one the types rule out (a double where an int is
        // passed).
        *pSymbol = cExact > 1 ? *exact : *sized;
        *pChoice = OVERLOAD_AMBIGUOUS;
    } else {
        *pChoice = OVERLOAD_FIRST;
    }
}

namespace {

bool IsAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool IsFragmentEnd(char c) { return c == '?' || c == '@' || c == '$'; }

// The first run of letters and digits of the text, "" when it has none.
std::string_view FirstRun(std::string_view text, size_t *pAt = nullptr) {
    size_t at = 0;
    while (at < text.size() && !IsAlnum(text[at]))
        ++at;
    size_t end = at;
    while (end < text.size() && IsAlnum(text[end]))
        ++end;
    if (pAt != nullptr)
        *pAt = at;
    return text.substr(at, end - at);
}

// A group's key: its run's first bytes. A base cut to kLongestGeneratedBase
// keeps that many of its run as long as the run starts in its first
// kFarthestRun bytes, which a symbol whose run starts farther is read for.
constexpr size_t kKeyBytes = 16;
constexpr size_t kFarthestRun = 100;
static_assert(kFarthestRun + 1 + kKeyBytes <= kLongestGeneratedBase, "a cut base keeps its key");

uint32_t KeyOfRun(std::string_view run) {
    uint32_t hash = 2166136261u;
    for (char c : run.substr(0, kKeyBytes)) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

enum class Filing { None, Runs, Read };

// How a candidate is filed without reading it: by the runs in *pRuns its
// bases can start with (the first of a fragment, the symbol split at "?",
// "@" and "$"), for the forms whose names the reader takes from the
// symbol's text; read now when the reader makes its first word (operators,
// structors but the plain ones, compiler-made names, anonymous and
// numbered namespaces, template arguments of symbols) or the form is not
// sure; none when it has no bases. *pUnderscores is set for a fragment of
// underscores only, whose base may be too.
Filing FilingOf(std::string_view sym, bool code, std::vector<std::string_view> *pRuns, bool *pUnderscores) {
    pRuns->clear();
    if (sym.empty())
        return Filing::None;
    bool farRun = false, plainBytes = true;
    for (size_t i = 0; i <= sym.size();) {
        size_t next = i;
        while (next < sym.size() && !IsFragmentEnd(sym[next]))
            ++next;
        const std::string_view fragment = sym.substr(i, next - i);
        size_t at = 0;
        const std::string_view run = FirstRun(fragment, &at);
        if (!fragment.empty() && run.empty()) {
            bool underscores = true;
            for (char c : fragment)
                underscores = underscores && c == '_';
            *pUnderscores = *pUnderscores || underscores;
        }
        if (!run.empty()) {
            farRun = farRun || at > kFarthestRun;
            if (std::find(pRuns->begin(), pRuns->end(), run) == pRuns->end())
                pRuns->push_back(run);
        }
        for (char c : fragment)
            plainBytes = plainBytes && (IsAlnum(c) || c == '_');
        i = next + 1;
    }
    if (sym.compare(0, 6, "__imp_") == 0)
        return Filing::None;
    if (!plainBytes || farRun)
        return Filing::Read;
    if (sym[0] != '?') {
        // A C function's name is its symbol but a leading "_" or "@" and
        // the bytes of its arguments: its first run is the symbol's.
        if (!code)
            return Filing::None;
        size_t at = 0;
        const std::string_view run = FirstRun(sym, &at);
        if (sym.find_first_of("?$") != std::string_view::npos || run.empty() || at > 1)
            return Filing::Read;
        pRuns->assign(1, run);
        return Filing::Runs;
    }
    if (sym.size() > kLongestUsableSymbol)
        return Filing::None;
    std::vector<std::string_view> parts;
    if (PlainParts(sym, &parts)) {
        // Its parts joined, outermost first, and for code its symbol
        // collapsed: the runs of its outermost part and of its first.
        std::string_view first;
        for (std::string_view run : *pRuns)
            if (first.empty())
                first = run;
        const std::string_view outer = FirstRun(parts.back());
        pRuns->clear();
        if (!first.empty())
            pRuns->push_back(first);
        if (!outer.empty() && outer != first)
            pRuns->push_back(outer);
        return Filing::Runs;
    }
    for (size_t i = 1; i < sym.size(); ++i)
        if (sym[i] == '?' && (i + 1 == sym.size() || sym[i + 1] != '$'))
            return Filing::Read;
    return Filing::Runs;
}

}  // namespace

bool ListingNames::RunKeyOf(std::string_view text, uint32_t *pKey) const {
    if (all_) {
        *pKey = 0;
        return true;
    }
    const std::string_view run = FirstRun(text);
    *pKey = KeyOfRun(run);
    return !run.empty();
}

void ListingNames::ReadBasesOf(uint32_t k) {
    if (readAt_[k] != kUnread)
        return;
    PossibleBasesOf(SymbolOf(k), candidates_[k].code, machine_, &scratch_);
    const uint32_t at = static_cast<uint32_t>(read_.size());
    for (const std::string &base : scratch_) {
        read_.push_back({static_cast<uint32_t>(bases_.size()), static_cast<uint32_t>(base.size()), k});
        bases_ += base;
    }
    count_[k] = static_cast<uint32_t>(scratch_.size());
    readAt_[k] = at;
}

const std::vector<ListingNames::Base> &ListingNames::GroupOf(uint32_t key) {
    const auto known = groups_.find(key);
    if (known != groups_.end())
        return known->second;
    std::vector<Base> group;
    const auto take = [&](uint32_t k) {
        ReadBasesOf(k);
        for (uint32_t b = readAt_[k]; b < readAt_[k] + count_[k]; ++b) {
            uint32_t of = 0;
            if (RunKeyOf(TextOf(read_[b]), &of) && of == key)
                group.push_back(read_[b]);
        }
    };
    if (all_) {
        for (uint32_t k = 0; k < candidates_.size(); ++k)
            take(k);
    } else {
        const uint32_t mask = static_cast<uint32_t>(heads_.size() - 1);
        for (uint32_t at = heads_[key & mask]; at != kUnread; at = filed_[at].next)
            if (filed_[at].key == key)
                take(filed_[at].candidate);
    }
    std::sort(group.begin(), group.end(), [this](const Base &x, const Base &y) {
        const std::string_view a = TextOf(x), b = TextOf(y);
        return a < b || (a == b && x.candidate < y.candidate);
    });
    return groups_.emplace(key, std::move(group)).first->second;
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
                ListingCandidates(pText_, cbText_, hasTailLine_, std::min<size_t>(64, cbText_ / (1 << 20) + 1));
            size_t cFound = 0;
            for (const std::vector<SymbolCandidate> &part : found)
                cFound += part.size();
            candidates_.reserve(cFound);
            for (const std::vector<SymbolCandidate> &part : found)
                for (const SymbolCandidate &c : part)
                    candidates_.push_back({std::string_view(pText_ + c.offSymbol, c.cchSymbol), true});
        }
        // Filed by their runs in parts on several threads; those the runs
        // cannot tell are read now, each part's texts one behind the other
        // in a text of its own. Only a group is ever read whole.
        const size_t n = candidates_.size();
        struct Part {
            std::string texts;
            std::vector<Base> read;
            std::vector<std::pair<uint32_t, uint32_t>> count;  // candidate, its bases in read
            std::vector<std::pair<uint32_t, uint32_t>> filed;  // key, candidate
            bool all = false;
        };
        constexpr size_t kPerPart = 4096;
        std::vector<Part> parts;
        const auto file = [&](bool readAll) {
            parts.assign((n + kPerPart - 1) / kPerPart, Part());
            RunParts(parts.size(), [&](size_t part) {
                Part &out = parts[part];
                std::vector<std::string> read;
                std::vector<std::string_view> runs;
                std::vector<uint32_t> keys;
                const uint32_t end = static_cast<uint32_t>(std::min(n, (part + 1) * kPerPart));
                for (uint32_t k = static_cast<uint32_t>(part * kPerPart); k < end; ++k) {
                    const Filing filing =
                        readAll ? Filing::Read : FilingOf(SymbolOf(k), candidates_[k].code, &runs, &out.all);
                    if (filing == Filing::None)
                        continue;
                    keys.clear();
                    if (filing == Filing::Runs) {
                        for (std::string_view run : runs)
                            keys.push_back(KeyOfRun(run));
                    } else {
                        PossibleBasesOf(SymbolOf(k), candidates_[k].code, machine_, &read);
                        out.count.emplace_back(k, static_cast<uint32_t>(read.size()));
                        for (const std::string &base : read) {
                            out.read.push_back(
                                {static_cast<uint32_t>(out.texts.size()), static_cast<uint32_t>(base.size()), k});
                            out.texts += base;
                            const std::string_view run = FirstRun(base);
                            out.all = out.all || run.empty();
                            keys.push_back(KeyOfRun(run));
                        }
                    }
                    std::sort(keys.begin(), keys.end());
                    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
                    if (!readAll)
                        for (uint32_t key : keys)
                            out.filed.emplace_back(key, k);
                }
            });
        };
        file(false);
        for (const Part &part : parts)
            all_ = all_ || part.all;
        if (all_)
            file(true);
        size_t cBases = 0, cbTexts = 0, cFiled = 0;
        for (const Part &part : parts) {
            cBases += part.read.size();
            cbTexts += part.texts.size();
            cFiled += part.filed.size();
        }
        readAt_.assign(n, kUnread);
        count_.assign(n, 0);
        read_.reserve(cBases);
        bases_.reserve(cbTexts);
        for (Part &part : parts) {
            const uint32_t shift = static_cast<uint32_t>(bases_.size());
            size_t at = 0;
            for (const std::pair<uint32_t, uint32_t> &c : part.count) {
                readAt_[c.first] = static_cast<uint32_t>(read_.size());
                count_[c.first] = c.second;
                for (uint32_t i = 0; i < c.second; ++i, ++at)
                    read_.push_back({part.read[at].at + shift, part.read[at].cch, part.read[at].candidate});
            }
            bases_ += part.texts;
            std::string().swap(part.texts);
            std::vector<Base>().swap(part.read);
        }
        // Each key's chain in listing order: filed from the last on, each
        // before the chain so far.
        size_t cHeads = 16;
        while (cHeads < 2 * cFiled)
            cHeads *= 2;
        heads_.assign(cHeads, kUnread);
        filed_.reserve(cFiled);
        const uint32_t mask = static_cast<uint32_t>(cHeads - 1);
        for (size_t p = parts.size(); p-- > 0;)
            for (size_t i = parts[p].filed.size(); i-- > 0;) {
                const std::pair<uint32_t, uint32_t> &f = parts[p].filed[i];
                filed_.push_back({f.first, f.second, heads_[f.first & mask]});
                heads_[f.first & mask] = static_cast<uint32_t>(filed_.size() - 1);
            }
    } catch (...) {
        candidates_.clear();
        bases_.clear();
        read_.clear();
        readAt_.clear();
        count_.clear();
        heads_.clear();
        filed_.clear();
        all_ = false;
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

void ListingNames::WithBase(std::string_view base, std::vector<uint32_t> *pMembers) {
    uint32_t key = 0;
    if (!RunKeyOf(base, &key))
        return;
    const std::vector<Base> &group = GroupOf(key);
    const auto less = [this](const Base &e, std::string_view b) { return TextOf(e) < b; };
    for (auto it = std::lower_bound(group.begin(), group.end(), base, less);
         it != group.end() && TextOf(*it) == base; ++it)
        pMembers->push_back(it->candidate);
}

const ListingNames::Named *ListingNames::NamedPartOf(const std::vector<std::string_view> &seeds) {
    EnsureCandidates();
    std::vector<uint32_t> ordered;
    {
        std::lock_guard<std::mutex> groupsLock(groupsLock_);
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
        // Two names can only ever be equal when one's base is the other's,
        // or the other's up to a "_": the part is what such bases link, all
        // of a base's run but a member's other bases, whose groups it reads.
        // The bases' texts move as groups are read: they are copied.
        const auto less = [this](const Base &e, std::string_view b) { return TextOf(e) < b; };
        std::unordered_set<uint32_t> part(members.begin(), members.end());
        std::unordered_set<std::string> expanded;
        std::vector<uint32_t> pending(members.begin(), members.end());
        std::string base, longer;
        while (!pending.empty()) {
            const uint32_t m = pending.back();
            pending.pop_back();
            std::vector<uint32_t> linked;
            ReadBasesOf(m);
            for (uint32_t b = readAt_[m]; b < readAt_[m] + count_[m]; ++b) {
                base.assign(TextOf(read_[b]));
                if (!expanded.insert(base).second)
                    continue;
                WithBase(base, &linked);
                for (size_t at = base.find('_'); at != std::string::npos; at = base.find('_', at + 1))
                    WithBase(std::string_view(base).substr(0, at), &linked);
                longer.assign(base).push_back('_');
                uint32_t key = 0;
                if (!RunKeyOf(longer, &key))
                    continue;
                const std::vector<Base> &group = GroupOf(key);
                for (auto it = std::lower_bound(group.begin(), group.end(), std::string_view(longer), less);
                     it != group.end() && TextOf(*it).substr(0, longer.size()) == longer; ++it)
                    linked.push_back(it->candidate);
            }
            for (uint32_t other : linked)
                if (part.insert(other).second)
                    pending.push_back(other);
        }
        ordered.assign(part.begin(), part.end());
    }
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
    for (const std::string &symbol : ComdatScopedSymbols(pIndex_, pListing_, name)) {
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
