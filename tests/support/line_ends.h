// Texts in the other line-end form, written out the plain way so that a
// test's expected bytes do not come from the code under test.
#pragma once

#include <cstddef>
#include <string>

// text with every CR LF turned into a LF alone; a CR alone stays.
inline std::string WithLf(const std::string &text) {
    std::string lf;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lf += text[i];
    return lf;
}

// text with a CR put before every LF.
inline std::string WithCrLf(const std::string &text) {
    std::string crlf;
    for (const char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return crlf;
}
