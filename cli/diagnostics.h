// What symbridge-cli tells about a conversion beyond its result: the
// warnings about the calls the written include makes, and the --report
// lines.
#pragma once

#include "protoconv/conversion.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// True when ConversionWarnings may have something to say about the event's
// line: the lines that are not kept for --report need to be kept for this.
// Told from the event itself, before the line's texts are copied (the
// conversion's keepLine: it keeps no state).
bool EventMayWarn(const ProtoLineEvent &event);

// The lines kept of a conversion, in include order: the runs of lines one
// after the other (those of the parts converted on several threads, in part
// order), so that they are never copied into one.
using ProtoLineRuns = std::vector<const std::vector<ProtoLine> *>;

// The text of the warnings, ready to be written in one piece: each warning
// a line of its own behind the program's prefix, in include order, the ones
// about the listing first ("lib.inc:3: ..." is a line's message).
struct WarningText {
    std::unique_ptr<char[]> text;
    size_t cb = 0;
    size_t count = 0;
};
WarningText ConversionWarnings(const std::string &prefix, const std::string &include, const std::string &listing,
                               const ProtoLineRuns &lines, const ListingFacts &facts);

// The --report line of the listing's machine and where it was read.
std::string MachineReportLine(const std::string &listing, const ListingFacts &facts);
// The --report line of one prototype line.
std::string ReportLine(const std::string &include, const ProtoLine &line);
