// The dialog's path through the conversion: ConvertPrototypes, the per-file
// routine its job runs, loads the listing named in DumpbinName, converts
// with the same core as the command line (ConvertInclude) and writes the
// output; it is the front end's part that shows every failure in a box,
// and the risks of a conversion that was written in one box of their own.
#include "protoconv/conversion.h"
#include "protoconv/warnings.h"

#include "textkit/textblock.h"

#include <cstring>
#include <utility>

namespace {

// The caption of the box for a listing that cannot be read, in front of
// its name.
constexpr char kCannotReadCaption[] = "Symbridge: cannot read ";

// Puts the collected output in the job's output file at once; the output
// held what it held until now (an empty result leaves it empty).
bool WriteOutput(HANDLE hOut) {
    if (hOut != nullptr && !RewriteJobOutput(hOut, OutputText.pData, OutputText.cbData)) {
        ReportLastError("Symbridge: cannot write %s");
        return false;
    }
    return true;
}

// The risks of the conversion last written, kept for the dialog to show.
std::vector<Diagnostic> &Risks() {
    static std::vector<Diagnostic> risks;
    return risks;
}

}  // namespace

DWORD ConvertPrototypes(HWND hOwner, LineIndex *pRecord) {
    ConversionOptions settings;
    settings.leaveListingToProcessEnd = DialogLeavesListing;
    return ConvertPrototypesWith(hOwner, pRecord, settings);
}

DWORD ConvertPrototypesWith(HWND hOwner, LineIndex *pRecord, const ConversionOptions &settings) {
    (void)hOwner;
    DWORD result = 1;
    TextBlock listing;
    std::memset(&listing, 0, sizeof listing);
    SymbolSource source;
    ConversionError error;
    // An object or library that cannot be read converts nothing; the user
    // must learn why rather than find an empty output.
    std::string unreadable;
    char problem[kProblemTextSize];
    Risks().clear();
    if (!LoadFileToMemory(DumpbinName, &listing)) {
        // The load has reported why.
    } else if (!ReadSymbolSourceOfBlock(&listing, &source, &error)) {
        if (error.code == ERROR_NOT_ENOUGH_MEMORY)
            ReportConversionError(error, DumpbinName);
        else
            unreadable = error.problem;
    } else if (SymbolSourceLinesProblem(source, problem, sizeof problem)) {
        // One whose lines cannot be read as DUMPBIN wrote them converts
        // nothing: its COMDAT lines would be missed, or read with the lines
        // behind them.
        source = SymbolSource();
        ReportFileScope file(DumpbinName);
        ReportProblem("Symbridge: cannot read the lines of %s", problem);
    } else {
        ConversionOptions options = settings;
        // Only the lines that may be at risk are kept, and told.
        options.describeLines = true;
        options.keepAllLines = false;
        options.keepLine = &EventMayRisk;
        ConversionResult converted = ConvertInclude(pRecord, std::move(source), options);
        switch (converted.outcome) {
        case CONVERSION_NOT_RUN:
            result = 0;
            break;
        case CONVERSION_WRITTEN:
            OutputText = converted.output.Release();
            if (WriteOutput(pRecord->hOutFile))
                Risks() = ConversionDiagnostics(LinesOf(converted), converted.facts, false);
            WriteToMemHeap(&OutputText, nullptr, 0);
            break;
        case CONVERSION_OUT_OF_MEMORY:
            // Reports of the collection name the output already (the job's).
            ReportConversionError(converted.error,
                                  converted.error.file == CONVERSION_FILE_LISTING ? DumpbinName : nullptr);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            break;
        default:
            // A UTF-16 include, which the dialog refuses before it starts.
            break;
        }
    }
    pRecord->nCommand = LI_RELEASE;
    LineIndexCommand(pRecord);
    if (!unreadable.empty()) {
        // A box of its own, captioned with the listing's name; its text is
        // the reason alone.
        static char caption[sizeof kCannotReadCaption + kDumpbinNameSize];
        lstrcpyA(caption, kCannotReadCaption);
        lstrcatA(caption, DumpbinName);
        const char *pszScope = SetReportFile(nullptr);
        ReportProblem(caption, unreadable.c_str());
        SetReportFile(pszScope);
    }
    return result;
}

const std::vector<Diagnostic> &LastConversionRisks() { return Risks(); }

void ShowConversionRisks() {
    if (Risks().empty())
        return;
    const std::string text = RiskBoxText(Risks(), HeaderName, DumpbinName);
    const std::string caption = std::string(kRiskBoxCaption) + OutputName;
    // Shown once: a job that fails before it converts leaves none to show.
    std::vector<Diagnostic>().swap(Risks());
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_ICONWARNING | MB_OK);
}
