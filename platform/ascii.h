// Byte tests that every layer shares and that the Windows API does not
// offer: its case calls (CharUpperA, lstrcmpiA) follow the code page and the
// user's locale, where the text routines, the command-line rules and the
// names the POSIX layer compares want ASCII alone.
#pragma once

// A blank inside a line: space or tab.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The ASCII letter's capital; every other byte unchanged.
inline char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }
