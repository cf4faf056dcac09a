// Prototype conversion: the per-line rewriter of the include file and the
// lookup of a prototype's decorated symbol among the listing's COMDAT lines.
#pragma once

#include "protoconv/workarea.h"

// The per-file routine for RunLineJob: converts HeaderLines using the listing
// named in DumpbinName and writes the result to HeaderLines.hOutFile.
DWORD ConvertPrototypes(HWND hOwner, LineIndex *pRecord);

// 1 when DumpbinLines has a COMDAT line for ProtoName (DecoratedName then holds
// its symbol), else 0.
DWORD LookupComdatSymbol();

// Forms "Tool_" + the file-name part of pszListing up to its first "." +
// ".txt" into pszOut (cchOut bytes). 0 when it does not fit.
DWORD FormOutputName(const char *pszListing, char *pszOut, DWORD cchOut);

// What happened to one prototype line, for front ends that report it.
struct ProtoLineEvent {
    DWORD nLine;                // include-file line number, from 1
    const char *pszName;        // the prototype's name
    const char *pszDecorated;   // the symbol chosen, or null when not found
    DWORD cMatches;             // COMDAT symbols in the listing with that name
};
typedef void (*ProtoLineObserver)(void *pContext, const ProtoLineEvent *pEvent);
// Called for every prototype line during ConvertPrototypes; null for none.
void SetProtoLineObserver(ProtoLineObserver observer, void *pContext);
