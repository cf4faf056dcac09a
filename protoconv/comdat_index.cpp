// The indexed COMDAT lookup: one pass over the listing, then lookups that
// look only at the lines whose symbols can have the prototype's name.
#include "protoconv/comdat_index.h"

#include "protoconv/listingtext.h"
#include "protoconv/protoconv.h"
#include "protoconv/symbolsource.h"
#include "platform/ascii.h"
#include "textkit/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr DWORD kNone = 0xFFFFFFFFu;
// The undecorator cuts its text to the buffer: a name this long could equal a
// cut text, which need not end as the symbol's form promises, so such names
// take the linear scan.
constexpr DWORD kLongestIndexedName = kUndecoratedNameSize - 2;

const char kStringName[] = "`string'";

// Leaves the elements of a resized vector as they come, for the arrays that
// the index's threads fill whole: the first touch of their pages is then
// spread over the threads too.
template <typename T>
struct LeftAsAllocated : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = LeftAsAllocated<U>;
    };
    LeftAsAllocated() = default;
    template <typename U>
    LeftAsAllocated(const LeftAsAllocated<U> &) noexcept {}
    template <typename U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

// A line that passed the syntactic half of the test, whatever the name.
struct Candidate {
    DWORD offSymbol;  // symbol's offset in the listing text
    DWORD cchSymbol;
    DWORD next;  // next candidate of the same chain, in listing order
};

uint64_t HashOf(const char *p, size_t n) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001B3ull;
    return h;
}

// Chains of candidates sharing a key, in listing order, in open addressing
// tables. Keys are views of the listing text or of undecorated names, which
// outlive the table. A table may be split by the top bits of the keys'
// hashes into shards that threads fill at once, each shard walking the
// candidates in listing order, so that every chain is the one a single
// table would hold.
class ChainTable {
public:
    // Appends candidate c to key's chain; returns the chain's previous last
    // candidate, or kNone when the chain is new.
    DWORD Append(std::string_view key, DWORD c) {
        if (shards_.empty())
            shards_.resize(1);
        const uint32_t h = TableHash(key);
        return shards_[ShardOf(h)].Append(key, h, c);
    }

    // The first candidate of key's chain, or kNone.
    DWORD Head(std::string_view key) const {
        if (shards_.empty())
            return kNone;
        const uint32_t h = TableHash(key);
        return shards_[ShardOf(h)].Head(key, h);
    }

    // Makes the empty table one of 2^bits shards.
    void Split(unsigned bits) {
        bits_ = bits;
        shards_.assign(size_t{1} << bits, Shard());
    }
    static uint32_t TableHash(std::string_view key) {
        const uint64_t h = HashOf(key.data(), key.size());
        return static_cast<uint32_t>(h ^ (h >> 32));
    }
    size_t ShardOf(uint32_t h) const { return bits_ == 0 ? 0 : static_cast<size_t>(h >> (32 - bits_)); }

    class Shard {
    public:
        // Room for n appends without growing.
        void Reserve(size_t n) {
            size_t size = 16;
            while ((n + 1) * 2 > size)
                size *= 2;
            if (chains_.empty() && size > slots_.size())
                slots_.assign(size, kNone);
            chains_.reserve(n);
        }

        DWORD Append(std::string_view key, uint32_t h, DWORD c) {
            if ((chains_.size() + 1) * 2 > slots_.size())
                Grow();
            for (size_t i = SlotOf(h);; i = (i + 1) & (slots_.size() - 1)) {
                if (slots_[i] == kNone) {
                    slots_[i] = static_cast<DWORD>(chains_.size());
                    chains_.push_back(Chain{key.data(), static_cast<DWORD>(key.size()), h, c, c});
                    return kNone;
                }
                Chain &chain = chains_[slots_[i]];
                if (chain.hash == h && chain.Is(key)) {
                    const DWORD previous = chain.tail;
                    chain.tail = c;
                    return previous;
                }
            }
        }

        DWORD Head(std::string_view key, uint32_t h) const {
            if (chains_.empty())
                return kNone;
            for (size_t i = SlotOf(h);; i = (i + 1) & (slots_.size() - 1)) {
                if (slots_[i] == kNone)
                    return kNone;
                const Chain &chain = chains_[slots_[i]];
                if (chain.hash == h && chain.Is(key))
                    return chain.head;
            }
        }

    private:
        struct Chain {
            const char *key;
            DWORD cchKey;
            uint32_t hash;
            DWORD head;
            DWORD tail;
            bool Is(std::string_view other) const {
                return other.size() == cchKey && std::memcmp(other.data(), key, cchKey) == 0;
            }
        };

        size_t SlotOf(uint32_t h) const { return h & (slots_.size() - 1); }

        void Grow() {
            std::vector<DWORD> slots(slots_.empty() ? 1024 : slots_.size() * 2, kNone);
            slots_.swap(slots);
            for (DWORD n = 0; n < chains_.size(); ++n) {
                size_t i = SlotOf(chains_[n].hash);
                while (slots_[i] != kNone)
                    i = (i + 1) & (slots_.size() - 1);
                slots_[i] = n;
            }
        }

        std::vector<DWORD> slots_;  // chain numbers, kNone where free
        std::vector<Chain> chains_;
    };
    Shard &ShardAt(size_t i) { return shards_[i]; }

private:
    unsigned bits_ = 0;
    std::vector<Shard> shards_;  // none until the first append
};

enum : int32_t { kNotYet = -2, kNoName = -1 };
enum : int { kOtherTemplate = 0, kOtherQuoted = 1, kOtherPlain = 2 };

}  // namespace

// The record of one conversion's index (ComdatIndex).
//
// What a symbol's form promises about its name-only undecoration, when it
// is not empty and not cut (names of 499 characters and more are not
// indexed):
//  - "?name@@..." (global scope): exactly "name";
//  - "?name@scope..." and the constructors "??0name@...": ends with "::name";
//  - the destructors "??1name@...": ends with "::~name";
//  - string literals "??_C@_...": exactly "`string'".
// Any other symbol is undecorated, once, before the first lookup and filed
// under its whole undecorated name.
struct ComdatIndex::Index {
    bool built = false;
    const LineIndex *pListing = nullptr;
    const char *pText = nullptr;
    DWORD cbText = 0;
    const LineEntry *pTable = nullptr;
    DWORD cLines = 0;

    std::vector<Candidate, LeftAsAllocated<Candidate>> candidates;
    // Per candidate: index of its undecorated name in names, kNoName when the
    // undecorator gave nothing, kNotYet before it was asked. Each string
    // apart, since the tables hold views of them; not a deque, which takes
    // memory even empty, so that releasing the index never needs any.
    std::vector<int32_t, LeftAsAllocated<int32_t>> undecorated;
    std::vector<std::unique_ptr<std::string>> names;

    ChainTable global;      // by "name"
    ChainTable scoped;      // by the "name" of "::name"
    ChainTable destructor;  // by the "name" of "::~name"
    DWORD strings = kNone;  // the string literals' chain
    DWORD stringsTail = kNone;
    // The others, before they are undecorated: those whose name holds a "<"
    // (templates, "??$..."), those whose name holds a "`" (virtual tables,
    // "??_7...", "??_8..."), and the rest; a prototype name without "<" or
    // "`" never needs the first two undecorated. Then by their undecorated
    // names, one table for each group.
    std::vector<DWORD> others[3];
    ChainTable byName[3];
    bool othersFiled[3] = {false, false, false};
    // Which candidates were filed by their form, and those again by their
    // symbol's own text, with links of their own.
    std::vector<bool> keyed;
    ChainTable byDecorated;
    std::vector<DWORD> decoratedNext;
    bool decoratedFiled = false;
    // An object's candidates, whose name tests read their names' tails
    // (objectNames.names[c] is candidate c's).
    bool objects = false;
    ObjectNames objectNames;
};

namespace {

using Index = ComdatIndex::Index;

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdent(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

// The plain name that starts at s[from] and ends at the next "@"; empty when
// the text there is anything else (a back reference, a template, a special
// name). *pGlobal tells whether the qualification ends right behind it.
std::string_view PlainNameAt(const char *s, DWORD n, DWORD from, bool *pGlobal) {
    if (from >= n || !IsIdentStart(s[from]))
        return {};
    DWORD k = from;
    while (k < n && IsIdent(s[k]))
        ++k;
    if (k >= n || s[k] != '@')
        return {};
    *pGlobal = k + 1 < n && s[k + 1] == '@';
    return std::string_view(s + from, k - from);
}

// Makes c the next of previous, the last candidate of its chain (kNone: c
// starts the chain).
void ChainBehind(Index &index, DWORD previous, DWORD c) {
    if (previous != kNone)
        index.candidates[previous].next = c;
}

// Where a candidate is filed by what its symbol's form promises: a table,
// by the name it holds at key, the string literals' chain, or one of the
// others' groups.
enum Filing : int { kGlobal, kScoped, kDestructor, kString, kOther };
constexpr int kTables = 3;

struct FilingOf {
    Filing filing;
    int kind;  // the others' group
    std::string_view key;
};

FilingOf FileOf(const char *sym, DWORD cchSym) {
    bool global = false;
    if (cchSym >= 2 && sym[0] == '?' && sym[1] != '?') {
        const std::string_view name = PlainNameAt(sym, cchSym, 1, &global);
        if (!name.empty())
            return FilingOf{global ? kGlobal : kScoped, 0, name};
    } else if (cchSym >= 4 && sym[0] == '?' && sym[1] == '?' && (sym[2] == '0' || sym[2] == '1')) {
        const std::string_view name = PlainNameAt(sym, cchSym, 3, &global);
        if (!name.empty())
            return FilingOf{sym[2] == '0' ? kScoped : kDestructor, 0, name};
    } else if (cchSym >= 6 && std::memcmp(sym, "??_C@_", 6) == 0) {
        return FilingOf{kString, 0, {}};
    }
    int kind = kOtherPlain;
    if (cchSym >= 3 && std::memcmp(sym, "??$", 3) == 0)
        kind = kOtherTemplate;
    else if (cchSym >= 4 && (std::memcmp(sym, "??_7", 4) == 0 || std::memcmp(sym, "??_8", 4) == 0))
        kind = kOtherQuoted;
    return FilingOf{kOther, kind, {}};
}

ChainTable &TableOf(Index &index, int table) {
    return table == kGlobal ? index.global : table == kScoped ? index.scoped : index.destructor;
}

const char *SymbolOf(const Index &index, const Candidate &c) { return index.pText + c.offSymbol; }

// The candidate's name-only undecoration, or false when the undecorator
// gives nothing.
bool UndecorateCandidate(const Index &index, DWORD c, std::string *pName) {
    const Candidate &cand = index.candidates[c];
    const std::string symbol(SymbolOf(index, cand), cand.cchSymbol);
    char text[kUndecoratedNameSize];
    text[0] = '\0';
    const DWORD cch = UndecorateShared(symbol.c_str(), text, kUndecoratedNameSize, UNDNAME_NAME_ONLY);
    if (cch == 0)
        return false;
    pName->assign(text, cch);
    return true;
}

// Keeps a name-only undecoration in the index's own record.
void KeepUndecorated(Index &index, DWORD c, std::unique_ptr<std::string> name) {
    int32_t &slot = index.undecorated[c];
    if (name == nullptr) {
        slot = kNoName;
        return;
    }
    index.names.push_back(std::move(name));
    slot = static_cast<int32_t>(index.names.size() - 1);
}

// c's name-only undecoration in the index's own record, asked of the
// undecorator the first time; null when it gives nothing.
const std::string *Undecorated(Index &index, DWORD c) {
    const int32_t slot = index.undecorated[c];
    if (slot == kNoName)
        return nullptr;
    if (slot != kNotYet)
        return index.names[static_cast<size_t>(slot)].get();
    std::unique_ptr<std::string> name(new std::string);
    KeepUndecorated(index, c, UndecorateCandidate(index, c, name.get()) ? std::move(name) : nullptr);
    return Undecorated(index, c);
}

// Where a lookup finds the name-only undecorations it asks for, each asked
// of the undecorator once: the index's own record when one thread looks up.
// Lookups worked out ahead on several threads each keep theirs apart, and
// only read the index's record, which nobody writes while they run.
class NameCache {
public:
    NameCache(Index &index, bool apart) : index_(index), apart_(apart) {}
    Index &index() const { return index_; }
    // Null when the undecorator gives nothing.
    const std::string *Get(DWORD c) {
        const int32_t slot = index_.undecorated[c];
        if (slot == kNoName)
            return nullptr;
        if (slot != kNotYet)
            return index_.names[static_cast<size_t>(slot)].get();
        if (!apart_)
            return Undecorated(index_, c);
        auto at = own_.find(c);
        if (at == own_.end()) {
            std::unique_ptr<std::string> name(new std::string);
            if (!UndecorateCandidate(index_, c, name.get()))
                name.reset();
            at = own_.emplace(c, std::move(name)).first;
        }
        return at->second.get();
    }

private:
    Index &index_;
    bool apart_;
    std::unordered_map<DWORD, std::unique_ptr<std::string>> own_;
};

// Undecorates one group of the others, once, and files them by name; each
// group has its own table, so that every chain stays in listing order. A
// library can have tens of thousands of them: they are undecorated on
// several threads, then filed in order.
void FileOthers(Index &index, int kind) {
    if (index.othersFiled[kind])
        return;
    AllocatingPassScope allocating;
    index.othersFiled[kind] = true;
    std::vector<DWORD> group;
    group.swap(index.others[kind]);
    std::vector<std::unique_ptr<std::string>> found(group.size());
    RunRanges(group.size(), 1024, [&](size_t, size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            if (index.undecorated[group[i]] != kNotYet)
                continue;
            std::unique_ptr<std::string> name(new std::string);
            if (UndecorateCandidate(index, group[i], name.get()))
                found[i] = std::move(name);
        }
    });
    for (size_t i = 0; i < group.size(); ++i) {
        const DWORD c = group[i];
        if (index.undecorated[c] == kNotYet)
            KeepUndecorated(index, c, std::move(found[i]));
        const std::string *name = Undecorated(index, c);
        if (name != nullptr)
            ChainBehind(index, index.byName[kind].Append(*name, c), c);
    }
}

// The whole test of the linear scan for one candidate line.
bool Matches(DWORD c, const char *pszName, DWORD cchName, NameCache &names) {
    const Index &index = names.index();
    const Candidate &cand = index.candidates[c];
    // The name must occur behind the last "(", which is the byte before the
    // symbol: the same search as the scan's, so the same answer.
    if (index.objects) {
        const ObjectName &object = index.objectNames.names[c];
        if (!NameInLookupTail(SymbolOf(index, cand), object.cchTail, object.closed, pszName))
            return false;
    } else if (!NameBehindLastParen(SymbolOf(index, cand), pszName)) {
        return false;
    }
    const std::string *name = names.Get(c);
    return name != nullptr && name->size() == cchName && std::memcmp(name->data(), pszName, cchName) == 0;
}

// The lookup's further test: a function the assembler can name.
bool Usable(const Index &index, DWORD c, const char *pszName, DWORD cchName) {
    const Candidate &cand = index.candidates[c];
    SymbolFacts facts;
    ClassifySymbolQuickly(SymbolOf(index, cand), cand.cchSymbol, pszName, cchName, &facts);
    return facts.Usable();
}

struct Answer {
    DWORD first = kNone;         // candidate index of the first match in listing order
    std::vector<DWORD> matches;  // every match, when counting
};

// Walks one chain; next is null for the chains linked through the
// candidates themselves.
void Walk(DWORD head, const std::vector<DWORD> *next, const char *pszName, DWORD cchName, bool wantCount,
          NameCache &names, Answer &answer) {
    const Index &index = names.index();
    for (DWORD c = head; c != kNone; c = next ? (*next)[c] : index.candidates[c].next) {
        // Chains run in listing order: nothing later can be the first.
        if (!wantCount && c > answer.first)
            return;
        if (Matches(c, pszName, cchName, names) && (wantCount || Usable(index, c, pszName, cchName))) {
            if (c < answer.first)
                answer.first = c;
            if (!wantCount)
                return;
            answer.matches.push_back(c);
        }
    }
}

// The undecorator may also hand a symbol it cannot read back as it stands
// (dbghelp does), so a name that is a whole symbol can match that symbol
// whatever its form promised. The filed symbols that begin with "?" (the
// others are filed under their undecorated name, which is then the symbol)
// are kept by their own text too, for names that begin with "?".
void FileDecorated(Index &index) {
    if (index.decoratedFiled)
        return;
    index.decoratedFiled = true;
    index.decoratedNext.assign(index.candidates.size(), kNone);
    for (DWORD c = 0; c < index.candidates.size(); ++c) {
        if (!index.keyed[c])
            continue;
        const Candidate &cand = index.candidates[c];
        const DWORD previous =
            index.byDecorated.Append(std::string_view(SymbolOf(index, cand), cand.cchSymbol), c);
        if (previous != kNone)
            index.decoratedNext[previous] = c;
    }
}

Answer Query(const char *pszName, DWORD cchName, bool wantCount, NameCache &names) {
    Index &index = names.index();
    const std::string_view name(pszName, cchName);
    Answer answer;
    Walk(index.global.Head(name), nullptr, pszName, cchName, wantCount, names, answer);
    const bool kinds[3] = {name.find('<') != std::string_view::npos, name.find('`') != std::string_view::npos,
                           true};
    for (int kind = 0; kind < 3; ++kind) {
        if (!kinds[kind])
            continue;
        FileOthers(index, kind);
        Walk(index.byName[kind].Head(name), nullptr, pszName, cchName, wantCount, names, answer);
    }
    if (name == kStringName)
        Walk(index.strings, nullptr, pszName, cchName, wantCount, names, answer);
    // A name that ends with "::name" (or "::~name") has that name behind its
    // last "::", since the name itself holds no ":".
    const size_t colons = name.rfind("::");
    if (colons != std::string_view::npos) {
        const std::string_view last = name.substr(colons + 2);
        Walk(index.scoped.Head(last), nullptr, pszName, cchName, wantCount, names, answer);
        if (!last.empty() && last[0] == '~')
            Walk(index.destructor.Head(last.substr(1)), nullptr, pszName, cchName, wantCount, names, answer);
    }
    if (name[0] == '?') {
        FileDecorated(index);
        Walk(index.byDecorated.Head(name), &index.decoratedNext, pszName, cchName, wantCount, names, answer);
    }
    // A line met in two chains counts once.
    if (wantCount) {
        std::sort(answer.matches.begin(), answer.matches.end());
        answer.matches.erase(std::unique(answer.matches.begin(), answer.matches.end()), answer.matches.end());
    }
    return answer;
}

DWORD ListingLines(const LineIndex *pRecord) { return pRecord->cCrLfLines + pRecord->cTailLines; }

// The listing's text is indexed in parts, on several threads, each from a
// line start to the next part's: its candidates, in listing order, with the
// classification FileOf gives and the hash of their key, then by bucket (a
// table's shard, the string literals, an others' group), so that each shard
// is filled by one thread walking its candidates in listing order.
// A shard of each table for every bucket of a part's candidates.
constexpr unsigned kShardBits = 6;

// A candidate as its bucket's job reads it, in a run of its bucket's.
struct Filed {
    uint32_t hash;  // of the key, for those filed in a table
    DWORD offKey;   // in the text
    DWORD cchKey;
    DWORD number;  // in the part
};

struct Part {
    std::vector<SymbolCandidate> symbols;  // in listing order
    std::vector<Filed> filed;              // by bucket, each in listing order
    std::vector<DWORD> bucketStarts;       // per bucket, where it starts in filed; one more at the end
    DWORD base = 0;                        // the number of the part's first candidate in the index
};

// The string literals' bucket and the others' three behind the tables'.
constexpr size_t kListBuckets = 4;
size_t BucketCount(unsigned shardBits) { return (size_t{kTables} << shardBits) + kListBuckets; }
size_t StringBucket(unsigned shardBits) { return size_t{kTables} << shardBits; }

// Files the part's candidates by what their symbols' forms promise.
void IndexPart(const char *p, const ChainTable &shape, unsigned shardBits, Part &part) {
    std::vector<Filed> unsorted;
    std::vector<uint16_t> buckets;
    unsorted.reserve(part.symbols.size());
    buckets.reserve(part.symbols.size());
    for (const SymbolCandidate &symbol : part.symbols) {
        const FilingOf filing = FileOf(p + symbol.offSymbol, symbol.cchSymbol);
        Filed cand{0, 0, 0, static_cast<DWORD>(unsorted.size())};
        uint16_t bucket = 0;
        if (filing.filing < kTables) {
            // The key is a view of the text.
            cand.hash = ChainTable::TableHash(filing.key);
            bucket = static_cast<uint16_t>((static_cast<size_t>(filing.filing) << shardBits) +
                                           shape.ShardOf(cand.hash));
            cand.offKey = static_cast<DWORD>(filing.key.data() - p);
            cand.cchKey = static_cast<DWORD>(filing.key.size());
        } else {
            bucket =
                static_cast<uint16_t>(StringBucket(shardBits) + (filing.filing == kString ? 0 : 1 + filing.kind));
        }
        unsorted.push_back(cand);
        buckets.push_back(bucket);
    }
    // By bucket, each in listing order.
    const size_t bucketCount = BucketCount(shardBits);
    part.bucketStarts.assign(bucketCount + 1, 0);
    for (uint16_t bucket : buckets)
        ++part.bucketStarts[bucket + 1u];
    for (size_t b = 0; b < bucketCount; ++b)
        part.bucketStarts[b + 1] += part.bucketStarts[b];
    std::vector<DWORD> next(part.bucketStarts.begin(), part.bucketStarts.end() - 1);
    part.filed.resize(unsorted.size());
    for (size_t i = 0; i < unsorted.size(); ++i)
        part.filed[next[buckets[i]]++] = unsorted[i];
}

// Appends one bucket's candidates of every part, in listing order, to its
// shard.
void FillShard(Index &index, const char *p, std::vector<Part> &parts, size_t bucket, ChainTable::Shard &shard) {
    size_t count = 0;
    for (const Part &part : parts)
        count += part.bucketStarts[bucket + 1] - part.bucketStarts[bucket];
    if (count == 0)
        return;
    shard.Reserve(count);
    for (const Part &part : parts) {
        for (DWORD k = part.bucketStarts[bucket]; k < part.bucketStarts[bucket + 1]; ++k) {
            const Filed &cand = part.filed[k];
            const DWORD c = part.base + cand.number;
            const std::string_view key(p + cand.offKey, cand.cchKey);
            ChainBehind(index, shard.Append(key, cand.hash, c), c);
        }
    }
}

}  // namespace

ComdatIndex::ComdatIndex() = default;

ComdatIndex::~ComdatIndex() { Release(); }

size_t ComdatIndexPartSize(size_t cbPart) { return cbPart != 0 ? cbPart : kComdatIndexPartSize; }

std::vector<DWORD> ComdatIndex::SymbolOffsets() const {
    std::vector<DWORD> offsets;
    if (index_ != nullptr)
        for (const Candidate &cand : index_->candidates)
            offsets.push_back(cand.offSymbol);
    return offsets;
}

void ComdatIndex::Release() {
    // Lookups prepared on this index name its candidates.
    UsePreparedLookup(nullptr);
    index_.reset();
}

void ComdatIndex::LeaveToProcessEnd() {
    UsePreparedLookup(nullptr);
    if (index_ == nullptr)
        return;
    // Reachable from here to the end, as every block left is. Without room
    // for the record, the index is released as usual.
    try {
        static std::vector<std::unique_ptr<Index>> *left = new std::vector<std::unique_ptr<Index>>;
        left->push_back(std::move(index_));
    } catch (const std::bad_alloc &) {
    }
}

namespace {

// The candidates of code of an object's source that the lookups read, in
// input order, as names in the bytes from pBase.
// A library has a hundred thousand: read in parts on several threads, then
// put one part behind the other.
void ReadObjectNames(const SymbolSource &source, const char *pBase, ObjectNames *pNames) {
    pNames->pBase = pBase;
    const std::vector<SymbolCandidateOf> &candidates = source.candidates;
    const size_t kPerPart = PerPartFor(candidates.size(), 4096);
    std::vector<std::vector<ObjectName>> parts(PartsOf(candidates.size(), kPerPart));
    RunRanges(candidates.size(), kPerPart, [&](size_t part, size_t first, size_t end) {
        std::vector<ObjectName> &names = parts[part];
        names.reserve(end - first);
        for (size_t i = first; i < end; ++i) {
            LookupSpan span;
            if (candidates[i].kind != SYMBOL_CODE || !LookupSpanOf(candidates[i].name, &span))
                continue;
            names.push_back(ObjectName{static_cast<DWORD>(candidates[i].name.data() + span.at - pBase),
                                       static_cast<DWORD>(span.cch), static_cast<DWORD>(span.cchTail),
                                       span.closed});
        }
    });
    size_t total = 0;
    for (const std::vector<ObjectName> &part : parts)
        total += part.size();
    pNames->names.reserve(total);
    for (const std::vector<ObjectName> &part : parts)
        pNames->names.insert(pNames->names.end(), part.begin(), part.end());
}

}  // namespace

const ObjectNames *ComdatIndex::ObjectNamesOf(const LineIndex *pListing) const {
    const Index *index = index_.get();
    return index != nullptr && index->objects && index->pListing == pListing && index->pText == pListing->pText
               ? &index->objectNames
               : nullptr;
}

void ComdatIndex::Build(const LineIndex *pListing, const SymbolSource *pObjects, ComdatLookupMode mode,
                        size_t cbPart) {
    Release();
    index_ = std::make_unique<Index>();
    Index &index = *index_;
    if (pObjects != nullptr) {
        // Read in either mode: the linear scan reads them too.
        index.objects = true;
        index.pListing = pListing;
        index.pText = pListing->pText;
        index.cbText = pListing->cbText;
        ReadObjectNames(*pObjects, pListing->pText, &index.objectNames);
    }
    if (mode != COMDAT_LOOKUP_INDEXED || pListing->pText == nullptr)
        return;
    index.pListing = pListing;
    index.pText = pListing->pText;
    index.cbText = pListing->cbText;
    index.pTable = pListing->pTable;
    index.cLines = ListingLines(pListing);

    const char *p = pListing->pText;
    const size_t cb = pListing->cbText;
    // The index finds its lines in the text itself, so a listing it serves
    // needs no line table; without one, the tail line is told as the line
    // index would tell it (none for a text of 2 bytes or less, or after a
    // last byte LF).
    const bool hasTailLine = pListing->pTable != nullptr ? pListing->cTailLines != 0 : cb > 2 && p[cb - 1] != '\n';
    if (pObjects == nullptr && pListing->pTable == nullptr && cb <= 2) {
        index.built = true;
        return;
    }
    // Parts of the text for the threads; a small text, or a single thread,
    // in one part.
    const size_t workers = WorkerLimit();
    size_t partCount = workers <= 1 ? 1 : std::min(cb / ComdatIndexPartSize(cbPart), workers * 8);
    if (partCount < 2)
        partCount = 1;
    const unsigned shardBits = partCount == 1 ? 0 : kShardBits;
    for (int table = 0; table < kTables; ++table)
        TableOf(index, table).Split(shardBits);
    // The listing's candidates, found by its reader in parts of the text
    // (an object's, read already, cut into as many parts), then filed part
    // by part.
    std::vector<std::vector<SymbolCandidate>> found;
    if (pObjects == nullptr) {
        found = ListingCandidates(p, cb, hasTailLine, partCount);
    } else {
        const std::vector<ObjectName> &names = index.objectNames.names;
        found.resize(partCount);
        RunParts(partCount, [&](size_t k) {
            const size_t first = names.size() * k / partCount, end = names.size() * (k + 1) / partCount;
            found[k].reserve(end - first);
            for (size_t i = first; i < end; ++i)
                found[k].push_back(SymbolCandidate{names[i].offSymbol, names[i].cchSymbol, 0});
        });
    }
    std::vector<Part> parts(partCount);
    for (size_t k = 0; k < partCount; ++k)
        parts[k].symbols.swap(found[k]);
    const ChainTable &shape = index.global;
    RunParts(partCount, [&](size_t k) { IndexPart(p, shape, shardBits, parts[k]); });

    size_t total = 0;
    for (Part &part : parts) {
        part.base = static_cast<DWORD>(total);
        total += part.symbols.size();
    }
    index.candidates.resize(total);
    index.undecorated.resize(total);
    // Each part's candidates in place first, each part's pages touched by one
    // thread; then every candidate's link is written by the job of its bucket
    // (a table's shard, the string literals, an others' group).
    RunParts(partCount, [&](size_t k) {
        const Part &part = parts[k];
        Candidate *out = index.candidates.data() + part.base;
        for (const SymbolCandidate &symbol : part.symbols)
            *out++ = Candidate{symbol.offSymbol, symbol.cchSymbol, kNone};
        std::fill_n(index.undecorated.data() + part.base, part.symbols.size(), kNotYet);
    });
    const size_t shardCount = size_t{1} << shardBits;
    const size_t strings = StringBucket(shardBits);
    // The string literals and the others first: one thread walks each.
    RunParts(BucketCount(shardBits), [&](size_t job) {
        if (job >= kListBuckets) {
            const size_t shard = job - kListBuckets;
            FillShard(index, p, parts, shard,
                      TableOf(index, static_cast<int>(shard / shardCount)).ShardAt(shard % shardCount));
            return;
        }
        job += strings;
        for (const Part &part : parts) {
            for (DWORD k = part.bucketStarts[job]; k < part.bucketStarts[job + 1]; ++k) {
                const DWORD c = part.base + part.filed[k].number;
                if (job != strings) {
                    index.others[job - strings - 1].push_back(c);
                    continue;
                }
                ChainBehind(index, index.stringsTail, c);
                if (index.strings == kNone)
                    index.strings = c;
                index.stringsTail = c;
            }
        }
    });
    index.keyed.assign(total, true);
    for (int kind = 0; kind < 3; ++kind)
        for (DWORD c : index.others[kind])
            index.keyed[c] = false;
    index.built = true;
}

bool ComdatIndex::Covers(const LineIndex *pListing) const {
    const Index *index = index_.get();
    if (index == nullptr || !index->built || index->pListing != pListing || index->pText != pListing->pText ||
        index->cbText != pListing->cbText)
        return false;
    // An index built without a line table still serves the listing once the
    // scan has made one for a name the index leaves to it.
    return index->pTable == nullptr ||
           (index->pTable == pListing->pTable && index->cLines == ListingLines(pListing));
}

bool ComdatIndexCovers(const ComdatIndex *pIndex, const LineIndex *pListing) {
    return pIndex != nullptr && pIndex->Covers(pListing);
}

const ObjectNames *ComdatObjectNamesOf(const ComdatIndex *pIndex, const LineIndex *pListing) {
    return pIndex != nullptr ? pIndex->ObjectNamesOf(pListing) : nullptr;
}

namespace {

// Per thread: the include's parts are converted on several at once.
thread_local const PreparedLookup *g_prepared = nullptr;

// The prepared lookup of pszName (cchName bytes), or null.
const PreparedLookup *PreparedFor(const char *pszName, DWORD cchName) {
    if (g_prepared == nullptr || !g_prepared->ready || g_prepared->name.size() != cchName ||
        std::memcmp(g_prepared->name.data(), pszName, cchName) != 0)
        return nullptr;
    return g_prepared;
}

DWORD Describe(const char *pszName, DWORD cchName, DWORD *pfPassed, NameCache &names) {
    DWORD fPassed = 0;
    std::vector<std::string_view> functions;
    const Index &index = names.index();
    for (DWORD c : Query(pszName, cchName, true, names).matches) {
        const Candidate &cand = index.candidates[c];
        SymbolFacts facts;
        ClassifySymbolQuickly(SymbolOf(index, cand), cand.cchSymbol, pszName, cchName, &facts);
        fPassed |= facts.PassedBit();
        // An inline function is in every member that uses it: one function.
        const std::string_view name(SymbolOf(index, cand), cand.cchSymbol);
        if (facts.cpp && facts.function && std::find(functions.begin(), functions.end(), name) == functions.end())
            functions.push_back(name);
    }
    *pfPassed = fPassed;
    return static_cast<DWORD>(functions.size());
}

// True when the candidate is "?name@@Y...": a global function of that name,
// the only kind whose rivals of the same name the conversion tells apart.
bool IsGlobalFunctionOf(const Index &index, const Candidate &cand, const std::string &name) {
    const char *sym = SymbolOf(index, cand);
    return cand.cchSymbol > name.size() + 3 && sym[0] == '?' &&
           std::memcmp(sym + 1, name.data(), name.size()) == 0 &&
           std::memcmp(sym + 1 + name.size(), "@@Y", 3) == 0;
}

// The global functions of the name, each once, in listing order.
std::vector<std::string> GlobalFunctions(const std::string &name, NameCache &names) {
    const Index &index = names.index();
    std::vector<std::string> symbols;
    for (DWORD c : Query(name.c_str(), static_cast<DWORD>(name.size()), true, names).matches) {
        const Candidate &cand = index.candidates[c];
        if (!IsGlobalFunctionOf(index, cand, name))
            continue;
        std::string symbol(SymbolOf(index, cand), cand.cchSymbol);
        if (std::find(symbols.begin(), symbols.end(), symbol) == symbols.end())
            symbols.push_back(std::move(symbol));
    }
    return symbols;
}

// One lookup worked out ahead, as the conversion of its line asks for it.
void Prepare(PreparedLookup &lookup, bool withDescriptions, NameCache &names) {
    const std::string name(lookup.name);
    const DWORD cchName = static_cast<DWORD>(name.size());
    const Answer answer = Query(name.c_str(), cchName, false, names);
    lookup.found = answer.first != kNone;
    if (lookup.found) {
        const Index &index = names.index();
        const Candidate &cand = index.candidates[answer.first];
        lookup.candidate = answer.first;
        lookup.undecorated = *names.Get(answer.first);
        ClassifySymbolQuickly(SymbolOf(index, cand), cand.cchSymbol, name.c_str(), cchName, &lookup.facts);
        if (withDescriptions && !lookup.facts.complete.empty()) {
            // Read already, where the symbol's form alone did not tell its
            // facts.
            lookup.complete = lookup.facts.complete;
            lookup.cchComplete = static_cast<DWORD>(lookup.complete.size());
        } else if (withDescriptions) {
            const std::string symbol(SymbolOf(index, cand), cand.cchSymbol);
            char text[kCompleteTextSize];
            text[0] = '\0';
            lookup.cchComplete = UndecorateShared(symbol.c_str(), text, kCompleteTextSize, UNDNAME_COMPLETE);
            if (lookup.cchComplete != 0 && lookup.cchComplete < kCompleteTextSize)
                lookup.complete.assign(text, lookup.cchComplete);
        }
    }
    if (withDescriptions) {
        lookup.cMatches = Describe(name.c_str(), cchName, &lookup.fPassed, names);
        lookup.described = true;
        lookup.counted = true;
    } else if (lookup.found && IsGlobalFunctionOf(names.index(), names.index().candidates[answer.first], name)) {
        DWORD fPassed = 0;
        lookup.cMatches = Describe(name.c_str(), cchName, &fPassed, names);
        lookup.counted = true;
    }
    if (lookup.counted && lookup.cMatches > 1 && lookup.found &&
        IsGlobalFunctionOf(names.index(), names.index().candidates[answer.first], name))
        lookup.rivals = GlobalFunctions(name, names);
    lookup.ready = true;
}

}  // namespace

DWORD LookupComdatSymbolIndexed(ComdatIndex *pIndex, LineIndex *pListing) {
    if (!ComdatIndexCovers(pIndex, pListing))
        return LookupComdatSymbolLinear(pListing, pIndex);
    const DWORD cchName = static_cast<DWORD>(lstrlenA(ProtoName));
    if (cchName > kLongestIndexedName)
        return LookupComdatSymbolLinear(pListing, pIndex);
    Index &index = pIndex->Record();
    // The listing record is left with line 1 selected. The include's parts
    // converted on several threads at once find it so, selected before they
    // started, and only read it.
    if (pListing->nCommand != LI_SELECT || pListing->nLine != 1) {
        pListing->nCommand = LI_SELECT;
        pListing->nLine = 1;
        LineIndexCommand(pListing);
    }
    // A listing without lines has no candidates either.
    if (cchName == 0)
        return 0;
    const PreparedLookup *prepared = PreparedFor(ProtoName, cchName);
    DWORD first = kNone;
    if (prepared != nullptr) {
        first = prepared->found ? prepared->candidate : kNone;
    } else {
        NameCache names(index, false);
        first = Query(ProtoName, cchName, false, names).first;
    }
    if (first == kNone)
        return 0;
    const Candidate &cand = index.candidates[first];
    const std::string *name = prepared != nullptr ? &prepared->undecorated : Undecorated(index, first);
    std::memcpy(UndecoratedName, name->c_str(), name->size() + 1);
    SetDecoratedName(SymbolOf(index, cand), cand.cchSymbol);
    return 1;
}

bool ComdatGlobalFunctions(ComdatIndex *pIndex, const LineIndex *pListing, const char *pszName,
                           std::vector<std::string> *pSymbols) {
    if (!ComdatIndexCovers(pIndex, pListing) || lstrlenA(pszName) > static_cast<int>(kLongestIndexedName))
        return false;
    NameCache names(pIndex->Record(), false);
    *pSymbols = GlobalFunctions(pszName, names);
    return true;
}

std::vector<std::string> ComdatScopedSymbols(const ComdatIndex *pIndex, const LineIndex *pListing,
                                             std::string_view name) {
    std::vector<std::string> symbols;
    if (!ComdatIndexCovers(pIndex, pListing) || name.empty())
        return symbols;
    const Index &index = pIndex->Record();
    for (DWORD c = index.scoped.Head(name); c != kNone; c = index.candidates[c].next) {
        const Candidate &cand = index.candidates[c];
        symbols.emplace_back(SymbolOf(index, cand), cand.cchSymbol);
    }
    return symbols;
}

void ComdatFiledUnder(const ComdatIndex *pIndex, const LineIndex *pListing, std::string_view name,
                      std::vector<std::pair<DWORD, std::string_view>> *pFound) {
    if (!ComdatIndexCovers(pIndex, pListing) || name.empty())
        return;
    const Index &index = pIndex->Record();
    for (const ChainTable *table : {&index.global, &index.scoped, &index.destructor})
        for (DWORD c = table->Head(name); c != kNone; c = index.candidates[c].next)
            pFound->emplace_back(
                c, std::string_view(SymbolOf(index, index.candidates[c]), index.candidates[c].cchSymbol));
}

void ComdatCandidatesWithPrefix(const ComdatIndex *pIndex, const LineIndex *pListing, std::string_view prefix,
                                std::vector<std::pair<DWORD, std::string_view>> *pFound) {
    if (!ComdatIndexCovers(pIndex, pListing))
        return;
    const Index &index = pIndex->Record();
    for (DWORD c = 0; c < index.candidates.size(); ++c) {
        const Candidate &cand = index.candidates[c];
        if (cand.cchSymbol >= prefix.size() &&
            std::memcmp(SymbolOf(index, cand), prefix.data(), prefix.size()) == 0)
            pFound->emplace_back(c, std::string_view(SymbolOf(index, cand), cand.cchSymbol));
    }
}

DWORD DescribeComdatNameIndexed(ComdatIndex *pIndex, LineIndex *pListing, const char *pszName, DWORD *pfPassed) {
    if (!ComdatIndexCovers(pIndex, pListing))
        return DescribeComdatNameLinear(pListing, pszName, pfPassed, pIndex);
    const DWORD cchName = static_cast<DWORD>(lstrlenA(pszName));
    if (cchName > kLongestIndexedName)
        return DescribeComdatNameLinear(pListing, pszName, pfPassed, pIndex);
    if (pfPassed != nullptr)
        *pfPassed = 0;
    if (cchName == 0)
        return 0;
    DWORD fPassed = 0;
    DWORD count = 0;
    const PreparedLookup *prepared = PreparedFor(pszName, cchName);
    if (prepared != nullptr && prepared->described) {
        fPassed = prepared->fPassed;
        count = prepared->cMatches;
    } else {
        NameCache names(pIndex->Record(), false);
        count = Describe(pszName, cchName, &fPassed, names);
    }
    if (pfPassed != nullptr)
        *pfPassed = fPassed;
    return count;
}

void PreparedLookups::Make(size_t n) {
    Clear();
    if (n == 0)
        return;
    PreparedLookup *p = std::allocator<PreparedLookup>().allocate(n);
    try {
        RunRanges(n, PerPartFor(n, 256), [&](size_t, size_t first, size_t end) {
            for (size_t i = first; i < end; ++i)
                new (p + i) PreparedLookup();
        });
    } catch (...) {
        // Nothing a lookup's construction does can fail.
        std::allocator<PreparedLookup>().deallocate(p, n);
        throw;
    }
    p_ = p;
    n_ = n;
}

void PreparedLookups::LeaveToProcessEnd() {
    if (p_ == nullptr)
        return;
    // Without room for the record, they are destroyed as usual.
    try {
        static std::vector<std::pair<PreparedLookup *, size_t>> *left =
            new std::vector<std::pair<PreparedLookup *, size_t>>;
        left->emplace_back(p_, n_);
    } catch (const std::bad_alloc &) {
        return;
    }
    p_ = nullptr;
    n_ = 0;
}

void PreparedLookups::Clear() {
    if (p_ == nullptr)
        return;
    AllocatingPassScope allocating;  // every lookup frees its texts
    const size_t kPerPart = PerPartFor(n_, 256);
    const auto destroy = [this](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i)
            p_[i].~PreparedLookup();
    };
    const size_t parts = PartsOf(n_, kPerPart);
    // Which parts were destroyed, so that the rest can be here if the threads
    // fail; without room to tell, all of them are destroyed here.
    std::unique_ptr<std::atomic<bool>[]> done(new (std::nothrow) std::atomic<bool>[parts]());
    if (done != nullptr) {
        try {
            RunRanges(n_, kPerPart, [&](size_t part, size_t first, size_t end) {
                destroy(first, end);
                done[part].store(true, std::memory_order_relaxed);
            });
        } catch (...) {
        }
    }
    for (size_t part = 0; part < parts; ++part)
        if (done == nullptr || !done[part].load(std::memory_order_relaxed))
            destroy(part * kPerPart, std::min(n_, (part + 1) * kPerPart));
    std::allocator<PreparedLookup>().deallocate(p_, n_);
    p_ = nullptr;
    n_ = 0;
}

void ComdatIndexPrepare(ComdatIndex *pIndex, const LineIndex *pListing, PreparedLookups *pLookups,
                        bool withDescriptions) {
    AllocatingPassScope allocating;  // its parts undecorate
    PreparedLookups &lookups = *pLookups;
    if (lookups.empty() || !ComdatIndexCovers(pIndex, pListing))
        return;
    Index &index = pIndex->Record();
    // What the lookups would file on their way is filed first: while they
    // run on several threads, the index is only read.
    bool templates = false, quoted = false, decorated = false;
    for (const PreparedLookup &lookup : lookups) {
        templates = templates || lookup.name.find('<') != std::string_view::npos;
        quoted = quoted || lookup.name.find('`') != std::string_view::npos;
        decorated = decorated || (!lookup.name.empty() && lookup.name[0] == '?');
    }
    FileOthers(index, kOtherPlain);
    if (templates)
        FileOthers(index, kOtherTemplate);
    if (quoted)
        FileOthers(index, kOtherQuoted);
    if (decorated)
        FileDecorated(index);
    // A lookup undecorates a name or two (microseconds each): small parts,
    // so that no thread is left with the last large one.
    RunRanges(lookups.size(), PerPartFor(lookups.size(), 32), [&](size_t, size_t first, size_t end) {
        NameCache names(index, true);
        for (size_t i = first; i < end; ++i) {
            PreparedLookup &lookup = lookups[i];
            if (lookup.name.empty() || lookup.name.size() > kLongestIndexedName)
                continue;
            Prepare(lookup, withDescriptions, names);
        }
    });
}

void UsePreparedLookup(const PreparedLookup *pLookup) { g_prepared = pLookup; }

const PreparedLookup *PreparedLookupOf(const char *pszName) {
    const PreparedLookup *prepared = PreparedFor(pszName, static_cast<DWORD>(lstrlenA(pszName)));
    return prepared != nullptr && prepared->found ? prepared : nullptr;
}
