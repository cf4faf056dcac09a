// The whole of symbridge-cli behind its main(): parse, check the inputs,
// convert through a temporary file, and put the result in place.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

enum CliExit { kExitConverted = 0, kExitFileError = 1, kExitUsage = 2 };

// args excludes the program name. out receives --help, --version and the
// converted text for "-o -"; err receives the summary, the report and errors.
int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

// Creates an empty file of a name beside target that nothing had, for the
// result to grow in, and returns that name; empty with *pProblem set when no
// such file can be made.
std::string ReserveTemporaryBeside(const std::string &target, std::string *pProblem);

// What is wrong with a text as a Windows text file, or empty when nothing is.
std::string IncludeTextProblem(const std::string &bytes);
std::string ListingTextProblem(const std::string &bytes);
// What the replacement of line nLine (from 1) of an include would lose, or
// empty when nothing.
std::string ConvertedLineProblem(const std::string &bytes, unsigned long nLine);
// The same for the replaced lines nLines, in ascending order: the first
// problem, or empty when nothing would be lost.
std::string ConvertedLinesProblem(const std::string &bytes, const std::vector<unsigned long> &nLines);
