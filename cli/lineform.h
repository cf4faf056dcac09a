// Texts whose lines all end in LF alone, as a Unix editor or checkout leaves
// them: the command line converts them as the same text with CR LF line
// ends, and gives the output LF line ends again when the include had them.
// Texts with both line ends stay refused: which lines the assembler would
// see there is not what the conversion reads.
#pragma once

#include "textkit/textkit.h"

#include <cstddef>
#include <string>

// Whether a text read whole ends every line in LF alone and is to be read
// in its CR LF form: of 2 bytes or more (a single LF holds no line in
// either form) and no UTF-16 text.
bool ReadAsCrLfText(const char *pText, size_t cbText);

// Puts a CR before every LF of the block's text, in a block of its own that
// replaces the old one, with the zero bytes behind it that the toolkit
// relies on. False when memory ran out or the text would grow too large;
// the block is then as it was.
bool PutCrBeforeEveryLf(TextBlock *pBlock);

// Takes the CR of every CR LF pair out of pData[0, cb), in place; returns
// the new length. Applied to the output of an include read in its CR LF
// form: that include held no pair, so every pair in the output is a line end
// the conversion wrote or copied.
size_t TakeCrOutOfEveryCrLf(char *pData, size_t cb);

// The -v note about a text read in its CR LF form.
std::string LfAloneNote(const std::string &name, bool isInclude);
