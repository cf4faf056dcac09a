// The core, called as the command line calls it: both texts in memory,
// every line described and kept.
#pragma once

#include "protoconv/conversion.h"
#include "protoconv/symbolsource.h"
#include "support/text_block.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

inline ConversionResult ConvertBytes(const std::string &include, const std::string &listing,
                                     ComdatLookupMode mode = COMDAT_LOOKUP_INDEXED) {
    ConversionOptions options;
    options.lookupMode = mode;
    options.describeLines = true;
    options.keepAllLines = true;
    TextBlock listingBlock = BlockWithText(listing);
    ConversionError error;
    SymbolSource source;
    EXPECT_TRUE(ReadSymbolSourceOfBlock(&listingBlock, &source, &error)) << error.problem;
    return ConvertIncludeText(BlockWithText(include), std::move(source), options);
}
