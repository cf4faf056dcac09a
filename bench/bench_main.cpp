// Library-scale benchmarks: the memory-bandwidth floor of a line scan against
// the line index, the whole conversion against loading and indexing its two
// files, the writer on growing include files, and the linear lookup for the
// record. A summary of the ratios follows the usual output.
//
// Inputs are generated (seeded, deterministic) into SYMBRIDGE_BENCH_DATA, or
// the build tree's bench-data folder, on first use.
#include "bench/benchgen.h"
#include "protoconv/coff.h"
#include "protoconv/conversion.h"
#include "textkit/textblock.h"
#include "textkit/textkit.h"
#include "textkit/internal/linescan.h"
#include "protoconv/comdat_index.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Sizes of the runs; SYMBRIDGE_BENCH_SCALE (a percentage) shrinks or grows
// all of them together for quick trials.
uint32_t ScalePercent() {
    static const uint32_t percent = [] {
        const char *s = getenv("SYMBRIDGE_BENCH_SCALE");
        long v = s ? strtol(s, nullptr, 10) : 100;
        return static_cast<uint32_t>(v > 0 ? v : 100);
    }();
    return percent;
}

uint32_t Scaled(uint32_t n) {
    uint64_t r = static_cast<uint64_t>(n) * ScalePercent() / 100;
    return static_cast<uint32_t>(r > 0 ? r : 1);
}

// The floor buffer: 100 MB unless SYMBRIDGE_BENCH_FLOOR_MB says otherwise
// (machines whose last-level cache holds 100 MB need more to measure memory).
uint64_t FloorBytes() {
    const char *s = getenv("SYMBRIDGE_BENCH_FLOOR_MB");
    long mb = s ? strtol(s, nullptr, 10) : 0;
    return (mb > 0 && mb < 4000 ? static_cast<uint64_t>(mb) : Scaled(100)) << 20;
}

fs::path DataDir() {
    const char *env = getenv("SYMBRIDGE_BENCH_DATA");
    return env && *env ? fs::path(env) : fs::path(SYMBRIDGE_BENCH_DATA_DIR);
}

void WriteWhole(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

uint64_t FileSize(const std::string &name) { return fs::file_size(DataDir() / name); }

// A listing and the include files generated against it, written once.
struct Pair {
    std::string listing;
    std::string include;
};

std::string InputStem(const char *stem, uint32_t a, uint32_t b, uint64_t seed) {
    return std::string(stem) + "-" + std::to_string(a) + "-" + std::to_string(b) + "-s" + std::to_string(seed);
}

Pair MakePair(uint32_t sections, uint32_t prototypes, uint32_t otherLines, uint64_t seed) {
    Pair pair;
    pair.listing = InputStem("lib", sections, 0, seed) + ".txt";
    pair.include = InputStem("inc", sections, prototypes, seed) + "-o" + std::to_string(otherLines) + ".inc";
    const fs::path dir = DataDir();
    if (fs::exists(dir / pair.listing) && fs::exists(dir / pair.include))
        return pair;
    benchgen::ListingShape ls;
    ls.seed = seed;
    ls.sections = sections;
    benchgen::Listing listing = benchgen::GenerateListing(ls);
    if (!fs::exists(dir / pair.listing))
        WriteWhole(dir / pair.listing, listing.text);
    benchgen::IncludeShape is;
    is.seed = seed + 1000;
    is.prototypes = prototypes;
    is.foundPercent = 50;
    is.otherLines = otherLines;
    WriteWhole(dir / pair.include, benchgen::GenerateInclude(listing, is));
    return pair;
}

// The 100 MB listing-like buffer, loaded as every text is loaded.
struct FloorText {
    TextBlock block{};
    FloorText() {
        const std::string name = "floor-" + std::to_string(FloorBytes() >> 20) + "mb.txt";
        if (!fs::exists(DataDir() / name)) {
            benchgen::ListingShape ls;
            ls.seed = 77;
            ls.sections = 1;
            ls.minBytes = FloorBytes();
            WriteWhole(DataDir() / name, benchgen::GenerateListing(ls).text);
        }
        if (!LoadFileToMemory(name.c_str(), &block))
            throw std::runtime_error("cannot load " + name);
    }
};
FloorText &Floor() {
    static FloorText text;
    return text;
}

// The floor: one pass over the bytes that compares, extracts the mask and
// counts, with no work per line.
#if defined(__SSE2__)
__attribute__((target("popcnt"))) uint64_t CountLineFeeds(const char *p, size_t cb) {
    const __m128i lf = _mm_set1_epi8('\n');
    uint64_t n = 0;
    size_t i = 0;
    for (; i < cb && (reinterpret_cast<uintptr_t>(p + i) & 15) != 0; ++i)
        n += p[i] == '\n';
    for (; cb - i >= 32; i += 32) {
        const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i *>(p + i + 16));
        const uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, lf))) |
                              (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, lf))) << 16);
        n += static_cast<uint64_t>(__builtin_popcount(mask));
    }
    for (; i < cb; ++i)
        n += p[i] == '\n';
    return n;
}
#else
uint64_t CountLineFeeds(const char *p, size_t cb) {
    uint64_t n = 0;
    for (size_t i = 0; i < cb; ++i)
        n += p[i] == '\n';
    return n;
}
#endif

void BM_FloorLineFeeds(benchmark::State &state) {
    const TextBlock &t = Floor().block;
    for (auto _ : state)
        benchmark::DoNotOptimize(CountLineFeeds(t.pText, t.cbText));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * t.cbText);
}

void BM_CountCrLfPairs(benchmark::State &state) {
    const TextBlock &t = Floor().block;
    for (auto _ : state)
        benchmark::DoNotOptimize(CountCrLfPairs(t.pText, t.cbText));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * t.cbText);
}

void BM_CountCrLfPairsScalar(benchmark::State &state) {
    const TextBlock &t = Floor().block;
    for (auto _ : state)
        benchmark::DoNotOptimize(CountCrLfPairsScalar(t.pText, t.cbText));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * t.cbText);
}

// LI_INDEX as a whole: the count with its masks' allocation, the table's
// allocation, the table pass.
void BM_LineIndex(benchmark::State &state) {
    const TextBlock &t = Floor().block;
    DWORD lines = 0;
    for (auto _ : state) {
        LineIndex record{};
        record.hMem = t.hMem;
        record.pText = t.pText;
        record.cbText = t.cbText;
        record.nCommand = LI_INDEX;
        if (!LineIndexCommand(&record)) {
            state.SkipWithError("LI_INDEX failed");
            return;
        }
        lines = record.cCrLfLines;
        benchmark::DoNotOptimize(record.pTable);
        HeapFree(record.hHeap, 0, record.pTable);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * t.cbText);
    state.counters["lines"] = lines;
}

// LI_INDEX again, with the C library told to keep freed blocks in the heap:
// from the second round on the table's pages are already touched, which
// shows what the scan itself costs next to the first touch of fresh memory.
void BM_LineIndexReusedHeap(benchmark::State &state) {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    BM_LineIndex(state);
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
#endif
}

// The two passes of LI_INDEX apart, on memory already touched: the count
// that keeps its masks, and the table filled from them. What LI_INDEX takes
// beyond their sum is the first touch of the table's and the masks' pages.
void BM_MarkPass(benchmark::State &state) {
    const TextBlock &t = Floor().block;
    std::vector<DWORD> masks(CrLfMaskWords(t.pText, t.cbText) + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkCrLfPairs(t.pText, t.cbText, masks.data()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * t.cbText);
}

void BM_FillFromMasks(benchmark::State &state) {
    const TextBlock &t = Floor().block;
    std::vector<DWORD> masks(CrLfMaskWords(t.pText, t.cbText) + 1);
    std::vector<LineEntry> table(MarkCrLfPairs(t.pText, t.cbText, masks.data()) + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(FillLineTableFromMasks(t.pText, t.cbText, masks.data(), table.data()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * t.cbText);
    state.counters["table_MB"] = table.size() * sizeof(LineEntry) / 1e6;
}

// Loads and indexes one file, then releases it.
void LoadAndIndex(const std::string &name) {
    LineIndex record{};
    TextBlock block{};
    if (!LoadFileToMemory(name.c_str(), &block))
        throw std::runtime_error("cannot load " + name);
    record.hMem = block.hMem;
    record.pText = block.pText;
    record.cbText = block.cbText;
    record.nCommand = LI_INDEX;
    LineIndexCommand(&record);
    benchmark::DoNotOptimize(record.pTable);
    record.nCommand = LI_RELEASE;
    LineIndexCommand(&record);
}

void BM_LoadIndexPair(benchmark::State &state, Pair pair) {
    for (auto _ : state) {
        LoadAndIndex(pair.include);
        LoadAndIndex(pair.listing);
    }
    state.counters["listing_MB"] = FileSize(pair.listing) / 1e6;
    state.counters["include_MB"] = FileSize(pair.include) / 1e6;
}

// A library of about 100 MB: loading it, and loading it then reading it
// into the candidates the lookup reads.
const std::string &LargeArchive() {
    static const std::string name = [] {
        const std::string n = "archive-" + std::to_string(Scaled(100)) + "mb.lib";
        if (!fs::exists(DataDir() / n))
            WriteWhole(DataDir() / n, benchgen::GenerateArchive(9, static_cast<uint64_t>(Scaled(100)) << 20));
        return n;
    }();
    return name;
}

void BM_ArchiveLoad(benchmark::State &state, bool prepare) {
    const std::string &name = LargeArchive();
    for (auto _ : state) {
        TextBlock block{};
        if (!LoadFileToMemory(name.c_str(), &block))
            throw std::runtime_error("cannot load " + name);
        ConversionError error;
        SymbolSource source;
        if (prepare && !ReadSymbolSourceOfBlock(&block, &source, &error))
            throw std::runtime_error(std::string("cannot read ") + name + ": " + error.problem);
        benchmark::DoNotOptimize(block.pText);
        state.counters["candidates"] = static_cast<double>(source.candidates.size());
        FreeTextBlock(&block);
    }
    state.counters["file_MB"] = FileSize(name) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FileSize(name));
}

DWORD ConvertPrototypesLinear(HWND hOwner, LineIndex *pRecord) {
    ConversionOptions settings;
    settings.lookupMode = COMDAT_LOOKUP_LINEAR;
    return ConvertPrototypesWith(hOwner, pRecord, settings);
}

// The whole job, as the dialog and the command line run it; linear: with
// the linear scan, the reference the index is measured against.
DWORD Convert(const Pair &pair, const char *output, bool linear = false) {
    memset(&HeaderLines, 0, sizeof HeaderLines);
    snprintf(DumpbinName, sizeof DumpbinName, "%s", pair.listing.c_str());
    return RunLineJob(nullptr, pair.include.c_str(), &HeaderLines, output,
                      linear ? ConvertPrototypesLinear : ConvertPrototypes);
}

struct ConvertedCounts {
    size_t prototypes = 0;
    size_t found = 0;
};

// Runs one conversion outside the timing, through the core as the command
// line calls it, to record how many prototypes there were and how many the
// lookup found.
ConvertedCounts CountOnce(const Pair &pair) {
    TextBlock include{}, listing{};
    ConversionError error;
    SymbolSource source;
    if (!LoadFileToMemory(pair.include.c_str(), &include) || !LoadFileToMemory(pair.listing.c_str(), &listing) ||
        !ReadSymbolSourceOfBlock(&listing, &source, &error))
        throw std::runtime_error("cannot load " + pair.include + " and " + pair.listing);
    ConversionOptions options;
    options.describeLines = true;
    const ConversionResult result = ConvertIncludeText(include, std::move(source), options);
    return ConvertedCounts{result.cPrototypes, result.cConverted};
}

void BM_ConvertPair(benchmark::State &state, Pair pair, bool linear) {
    for (auto _ : state) {
        if (Convert(pair, "bench-out.txt", linear) == 0) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    ConvertedCounts counts;
    if (state.iterations() > 0 && state.iterations() < 1000 && !linear)
        counts = CountOnce(pair);
    state.counters["listing_MB"] = FileSize(pair.listing) / 1e6;
    state.counters["output_MB"] = FileSize("bench-out.txt") / 1e6;
    if (!linear) {
        state.counters["prototypes"] = counts.prototypes;
        state.counters["found"] = counts.found;
    }
}

// The writer alone: the include file's lines appended one by one.
void BM_WriterAppend(benchmark::State &state, std::string include) {
    TextBlock block{};
    if (!LoadFileToMemory(include.c_str(), &block)) {
        state.SkipWithError("cannot load the include file");
        return;
    }
    LineIndex record{};
    record.hMem = block.hMem;
    record.pText = block.pText;
    record.cbText = block.cbText;
    record.nCommand = LI_INDEX;
    LineIndexCommand(&record);
    for (auto _ : state) {
        MemHeapBlock out{};
        for (DWORD i = 0; i < record.cCrLfLines; ++i)
            WriteToMemHeap(&out, LineStartAddress(record.pText, record.pTable[i].pStart),
                           record.pTable[i].cchLen + 2);
        benchmark::DoNotOptimize(out.pData);
        WriteToMemHeap(&out, nullptr, 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * record.cbText);
    state.counters["lines"] = record.cCrLfLines;
    record.nCommand = LI_RELEASE;
    LineIndexCommand(&record);
}

// Collects every run's time for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    struct Result {
        double seconds = 0;  // wall time per iteration, median of the repetitions
        double minSeconds = 0, maxSeconds = 0;
        double bytesPerSecond = 0;  // of the median repetition
        std::map<std::string, double> counters;
        std::vector<std::pair<double, double>> runs;  // seconds and bytes per second of each repetition
    };
    std::map<std::string, Result> results;

    // Colours only for a terminal, as the library's own reporter does.
    SummaryReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    // Debian builds the benchmark library itself without NDEBUG, and its
    // context then warns that the library was built as DEBUG. The code
    // measured here is this project's, built for Release, and the timing loop
    // is inlined from the library's header into it; the warning is replaced by
    // a line that says so.
    bool ReportContext(const Context &context) override {
        std::ostream *previous = &GetErrorStream();
        std::ostringstream captured;
        SetErrorStream(&captured);
        const bool ok = ConsoleReporter::ReportContext(context);
        SetErrorStream(previous);
        std::istringstream lines(captured.str());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Library was built as DEBUG") != std::string::npos)
                line =
                    "(The benchmark library was built without NDEBUG, as Debian builds it; the code measured "
                    "is built for Release.)";
            *previous << line << "\n";
        }
        return ok;
    }

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            // Wall time: the conversion's passes run on several threads, and
            // the CPU time of the calling one would hide theirs.
            double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            Result &r = results[run.benchmark_name()];
            auto it = run.counters.find("bytes_per_second");
            r.runs.emplace_back(seconds, it != run.counters.end() ? it->second.value : 0);
            for (const auto &c : run.counters)
                r.counters[c.first] = c.second.value;
            // The median repetition (the lower of the middle two), never the
            // best: a figure another run can be expected to come near.
            std::vector<std::pair<double, double>> sorted = r.runs;
            std::sort(sorted.begin(), sorted.end());
            const auto &mid = sorted[(sorted.size() - 1) / 2];
            r.seconds = mid.first;
            r.bytesPerSecond = mid.second;
            r.minSeconds = sorted.front().first;
            r.maxSeconds = sorted.back().first;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

const SummaryReporter::Result *Find(const SummaryReporter &rep, const std::string &prefix) {
    for (const auto &entry : rep.results)
        if (entry.first.compare(0, prefix.size(), prefix) == 0)
            return &entry.second;
    return nullptr;
}

int g_failed = 0;
int g_checked = 0;

// The ratio targets are set for the full-size inputs: smaller ones fit in
// caches and let fixed costs weigh more, so below full scale a ratio is shown
// but not judged.
bool FullScale() { return ScalePercent() >= 100; }

void CheckTarget(const char *what, double value, double limit, bool atLeast) {
    bool ok = atLeast ? value >= limit : value <= limit;
    if (!FullScale()) {
        printf("  %-58s %8.3f  (target %s %.2f at full scale)\n", what, value, atLeast ? ">=" : "<=", limit);
        return;
    }
    ++g_checked;
    if (!ok)
        ++g_failed;
    printf("  %-58s %8.3f  (target %s %.2f)  %s\n", what, value, atLeast ? ">=" : "<=", limit,
           ok ? "ok" : "MISSED");
}

void PrintSummary(const SummaryReporter &rep, const std::vector<std::pair<std::string, double>> &series) {
    printf("\n==== Summary (wall time of each benchmark, median of its repetitions, this run) ====\n");
    printf("  %-46s %10s %10s %10s %5s\n", "benchmark", "median ms", "min ms", "max ms", "reps");
    for (const auto &entry : rep.results)
        printf("  %-46s %10.3f %10.3f %10.3f %5zu\n", entry.first.c_str(), entry.second.seconds * 1e3,
               entry.second.minSeconds * 1e3, entry.second.maxSeconds * 1e3, entry.second.runs.size());
    const auto *floor = Find(rep, "scan/floor_lf_count");
    const auto *count = Find(rep, "scan/CountCrLfPairs");
    const auto *index = Find(rep, "scan/LI_INDEX");
    if (floor && floor->bytesPerSecond > 0) {
        printf("  floor (LF count, SSE2 + popcount): %.2f GB/s on %.0f MB\n", floor->bytesPerSecond / 1e9,
               Floor().block.cbText / 1e6);
        if (count)
            CheckTarget("CountCrLfPairs speed / floor", count->bytesPerSecond / floor->bytesPerSecond, 0.7, true);
        if (index)
            CheckTarget("LI_INDEX (count, allocate, fill) speed / floor",
                        index->bytesPerSecond / floor->bytesPerSecond, 0.35, true);
        const auto *reused = Find(rep, "scan/LI_INDEX_reused_heap");
        if (reused)
            printf("  LI_INDEX with the table's pages already touched: %.3f x floor (fresh pages cost the rest)\n",
                   reused->bytesPerSecond / floor->bytesPerSecond);
        const auto *mark = Find(rep, "scan/part_mark_pass");
        const auto *fill = Find(rep, "scan/part_fill_from_masks");
        if (index && mark && fill)
            printf(
                "  LI_INDEX %.1f ms = count keeping masks %.1f + table from masks %.1f + first touch of "
                "fresh pages %.1f (floor %.1f ms)\n",
                index->seconds * 1e3, mark->seconds * 1e3, fill->seconds * 1e3,
                (index->seconds - mark->seconds - fill->seconds) * 1e3, floor->seconds * 1e3);
    }
    const auto *libLoad = Find(rep, "coff/load_library");
    const auto *libRead = Find(rep, "coff/load_and_read_library");
    if (libLoad && libRead && libLoad->seconds > 0) {
        printf("  library of %.0f MB: load %.1f ms, load + read into its candidates %.1f ms\n",
               FileSize(LargeArchive()) / 1e6, libLoad->seconds * 1e3, libRead->seconds * 1e3);
        CheckTarget("library load + read / load alone", libRead->seconds / libLoad->seconds, 2.0, false);
    }
    const auto *load = Find(rep, "pair/load_index/base");
    const auto *conv = Find(rep, "pair/convert/base");
    const auto *conv2p = Find(rep, "pair/convert/double_prototypes");
    const auto *conv2l = Find(rep, "pair/convert/double_listing");
    if (load && conv) {
        printf("  load+index of the pair: %.1f ms; whole conversion: %.1f ms\n", load->seconds * 1e3,
               conv->seconds * 1e3);
        CheckTarget("conversion / (load + index)", conv->seconds / load->seconds, 2.0, false);
        if (conv2p)
            CheckTarget("conversion, doubled prototypes / base", conv2p->seconds / conv->seconds, 2.0, false);
        if (conv2l)
            CheckTarget("conversion, doubled listing / base", conv2l->seconds / conv->seconds, 2.0, false);
        const auto *load2p = Find(rep, "pair/load_index/double_prototypes");
        const auto *load2l = Find(rep, "pair/load_index/double_listing");
        if (load2p && conv2p)
            printf("    (doubled prototypes: load+index alone %.2f x base, conversion / its load+index %.2f)\n",
                   load2p->seconds / load->seconds, conv2p->seconds / load2p->seconds);
        if (load2l && conv2l)
            printf("    (doubled listing: load+index alone %.2f x base, conversion / its load+index %.2f)\n",
                   load2l->seconds / load->seconds, conv2l->seconds / load2l->seconds);
    }
    if (!series.empty() && Find(rep, series.front().first) != nullptr) {
        // Linear means a constant cost per added MB: the slope of a least
        // squares fit over every step is that cost, and each step's own cost
        // is judged against it. Dividing by the smallest include's time per
        // MB would count its fixed costs as the cost of every MB.
        printf("  include series (conversion time against include MB; the step is the cost of the added MB):\n");
        std::vector<std::pair<double, double>> points;  // MB, ms
        for (const auto &s : series) {
            const auto *r = Find(rep, s.first);
            if (!r)
                continue;
            const double ms = r->seconds * 1e3;
            printf("    %-40s %7.2f MB  %8.2f ms (%.2f-%.2f)", s.first.c_str(), s.second, ms, r->minSeconds * 1e3,
                   r->maxSeconds * 1e3);
            if (!points.empty())
                printf("  step %7.2f ms/MB", (ms - points.back().second) / (s.second - points.back().first));
            printf("\n");
            points.emplace_back(s.second, ms);
        }
        // The least squares slope of a run of points: their cost per MB.
        const auto slopeOf = [&](size_t first, size_t end, double *pFixed) {
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (size_t k = first; k < end; ++k) {
                sx += points[k].first;
                sy += points[k].second;
                sxx += points[k].first * points[k].first;
                sxy += points[k].first * points[k].second;
            }
            const double n = static_cast<double>(end - first);
            const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
            if (pFixed != nullptr)
                *pFixed = (sy - slope * sx) / n;
            return slope;
        };
        if (points.size() >= 3) {
            double fixed = 0;
            const double slope = slopeOf(0, points.size(), &fixed);
            printf("    fit over every step: %.2f ms per MB of include, %+.2f ms at none\n", slope, fixed);
            // Linear when the larger includes' MB cost what the smaller
            // ones' do: the fit over the upper half of the series against
            // the fit over its lower half (each of at least two steps).
            const size_t half = (points.size() + 1) / 2;
            const double lower = slopeOf(0, half, nullptr);
            const double upper = slopeOf(points.size() - half, points.size(), nullptr);
            printf("    fit over the smaller includes: %.2f ms per MB; over the larger: %.2f ms per MB\n", lower,
                   upper);
            CheckTarget("cost per MB, larger includes / smaller includes", upper / lower, 1.5, false);
        }
    }
    const auto *lin = Find(rep, "lookup/linear_small");
    const auto *idx = Find(rep, "lookup/indexed_small");
    if (lin) {
        // Both measured on the same pair: the linear lookup on the base
        // pair would take minutes, and no figure of it is made up here.
        printf("  linear lookup, small pair (a tenth of the base pair each way): %.1f ms\n", lin->seconds * 1e3);
        if (idx)
            printf("  indexed lookup, same small pair: %.1f ms (%.0f x faster)\n", idx->seconds * 1e3,
                   lin->seconds / idx->seconds);
    }
    if (!FullScale())
        printf(
            "  reduced scale (SYMBRIDGE_BENCH_SCALE=%u): the ratio targets apply at full scale (100), so none "
            "is judged in this run\n",
            ScalePercent());
    else
        printf("  %s\n", g_checked == 0 ? "no target measured in this run"
                         : g_failed     ? "SOME TARGETS MISSED"
                                        : "all measured targets met");
}

}  // namespace

int main(int argc, char **argv) {
    fs::create_directories(DataDir());
    fs::current_path(DataDir());

    // The pairs of the conversion targets: 100,000 sections and 10,000
    // prototypes, half found, then twice the prototypes and twice the listing.
    const uint32_t kSections = Scaled(100000), kPrototypes = Scaled(10000);
    const Pair base = MakePair(kSections, kPrototypes, 0, 1);
    const Pair doubleProto = MakePair(kSections, 2 * kPrototypes, 0, 1);
    const Pair doubleListing = MakePair(2 * kSections, kPrototypes, 0, 1);
    // The linear lookup on a pair a tenth as large each way, against the
    // index on the same pair.
    const Pair small = MakePair(kSections / 10, kPrototypes / 10, 0, 1);

    // In milliseconds of wall time: the conversion's passes run on several
    // threads, and the CPU time of the calling one would hide theirs.
    const auto wall = [](benchmark::internal::Benchmark *b) {
        return b->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    wall(benchmark::RegisterBenchmark("scan/floor_lf_count", BM_FloorLineFeeds));
    wall(benchmark::RegisterBenchmark("scan/CountCrLfPairs", BM_CountCrLfPairs));
    wall(benchmark::RegisterBenchmark("scan/scalar_CountCrLfPairs", BM_CountCrLfPairsScalar));
    wall(benchmark::RegisterBenchmark("scan/LI_INDEX", BM_LineIndex));
    wall(benchmark::RegisterBenchmark("scan/LI_INDEX_reused_heap", BM_LineIndexReusedHeap));
    wall(benchmark::RegisterBenchmark("scan/part_mark_pass", BM_MarkPass));
    wall(benchmark::RegisterBenchmark("scan/part_fill_from_masks", BM_FillFromMasks));

    wall(benchmark::RegisterBenchmark("pair/load_index/base", BM_LoadIndexPair, base));
    wall(benchmark::RegisterBenchmark("pair/convert/base", BM_ConvertPair, base, false));
    wall(benchmark::RegisterBenchmark("pair/load_index/double_prototypes", BM_LoadIndexPair, doubleProto));
    wall(benchmark::RegisterBenchmark("pair/convert/double_prototypes", BM_ConvertPair, doubleProto, false));
    wall(benchmark::RegisterBenchmark("pair/load_index/double_listing", BM_LoadIndexPair, doubleListing));
    wall(benchmark::RegisterBenchmark("pair/convert/double_listing", BM_ConvertPair, doubleListing, false));

    // Include files of about 1 MB and 30,000 lines at scale 1 (a third of
    // the lines prototypes), converted against a small listing, and the
    // writer alone on the same files.
    std::vector<std::pair<std::string, double>> series;
    const uint32_t kSeriesSections = Scaled(2000);
    for (uint32_t quarter : {1u, 2u, 4u, 8u, 16u}) {
        const uint32_t protos = Scaled(10000) * quarter / 4, others = Scaled(14000) * quarter / 4;
        const Pair p = MakePair(kSeriesSections, protos, others, 5);
        char name[64];
        snprintf(name, sizeof name, "include/convert/x%.2f", quarter / 4.0);
        wall(benchmark::RegisterBenchmark(name, BM_ConvertPair, p, false));
        series.emplace_back(name, FileSize(p.include) / 1e6);
        snprintf(name, sizeof name, "include/writer/x%.2f", quarter / 4.0);
        wall(benchmark::RegisterBenchmark(name, BM_WriterAppend, p.include));
    }

    wall(benchmark::RegisterBenchmark("coff/load_library", BM_ArchiveLoad, false));
    wall(benchmark::RegisterBenchmark("coff/load_and_read_library", BM_ArchiveLoad, true));

    wall(benchmark::RegisterBenchmark("lookup/linear_small", BM_ConvertPair, small, true))->Iterations(1);
    wall(benchmark::RegisterBenchmark("lookup/indexed_small", BM_ConvertPair, small, false));

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter, series);
    benchmark::Shutdown();
    return 0;
}
