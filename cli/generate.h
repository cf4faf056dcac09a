// symbridge-cli --generate: the include of every function and variable an
// object, library or listing offers, written by GenerateInclude.
#pragma once

#include "cli/options.h"
#include "protoconv/geninclude.h"

#include <iosfwd>
#include <string>

// Reads the input named name ("-": standard input) into the request's
// candidates and machine, whatever it is: a text or UTF-16 listing, an
// object, an import member or a library. False with the reason in
// *pProblem when it cannot be read.
bool ReadGenerateInput(const std::string &name, GenerateRequest *pRequest, std::string *pProblem);

// The whole --generate run: its exit status.
int GenerateIncludeFile(const CliOptions &options, std::ostream &out, std::ostream &err);
