// The line scan's variants and stages behind CountCrLfPairs and LI_INDEX
// (linescan.cpp). Internal to the toolkit: the line index builds on them, and
// the tests, benchmarks and fuzzers hold the variants against each other;
// the rest of the program uses textkit.h alone.
#pragma once

#include "textkit/textkit.h"

// The two variants behind CountCrLfPairs and the table scan. The SSE2 ones
// use SSE2 where the compiler targets it (TextkitHasSse2() says so) and are
// the plain scan elsewhere. Like CountCrLfPairs, all of them read the byte after the last.
DWORD CountCrLfPairsScalar(const char *pBytes, DWORD cbBytes);
DWORD CountCrLfPairsSse2(const char *pBytes, DWORD cbBytes);
// Fills pTable with one entry per CR LF line, returns the number written.
DWORD FillLineTableScalar(char *pText, DWORD cbText, LineEntry *pTable);
DWORD FillLineTableSse2(char *pText, DWORD cbText, LineEntry *pTable);
// The variant CountCrLfPairs uses, for the table pass of LI_INDEX.
DWORD FillLineTable(char *pText, DWORD cbText, LineEntry *pTable);
bool TextkitHasSse2();

// The count that LI_INDEX runs keeps what it found, so that the table pass
// walks set bits instead of scanning the text again: one mask per 32-byte
// block of the middle stretch (the head and the tail are rescanned byte by
// byte), bit j set when byte j of the block is a CR followed by LF.
// CrLfMaskWords gives the number of masks for a text at that address.
DWORD CrLfMaskWords(const char *pBytes, DWORD cbBytes);
// Store the masks and return the same number as CountCrLfPairs.
DWORD MarkCrLfPairsScalar(const char *pBytes, DWORD cbBytes, DWORD *pMasks);
DWORD MarkCrLfPairsSse2(const char *pBytes, DWORD cbBytes, DWORD *pMasks);
DWORD MarkCrLfPairs(const char *pBytes, DWORD cbBytes, DWORD *pMasks);
// Fills pTable from masks that a Mark variant stored for the same text at
// the same address; returns the number of entries written.
DWORD FillLineTableFromMasks(char *pText, DWORD cbText, const DWORD *pMasks, LineEntry *pTable);
