// A plain conversion written from the rules of the rewriter and of the
// COMDAT lookup (first match in listing order, the name matched by its text),
// for the fuzz targets to hold the real one against. It reads the lines as
// the line index cuts them and asks the platform's undecorator, as the real
// lookup does.
#pragma once

#include "reference.h"
#include "protoconv/protoconv.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ref {

// What the rewriter tells its observer about one prototype line.
struct Event {
    DWORD nLine;
    std::string name;
    bool found;
    std::string decorated;
    DWORD cMatches;
    bool operator==(const Event &o) const {
        return nLine == o.nLine && name == o.name && found == o.found && decorated == o.decorated &&
               cMatches == o.cMatches;
    }
};

inline bool Blank(char c) { return c == ' ' || c == '\t'; }

struct IncludeLine {
    std::string text;  // without CR LF
    bool crlf;
};

inline std::vector<IncludeLine> SplitLines(std::string_view text) {
    std::vector<IncludeLine> lines;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (const ref::Line &l : ref::Lines(bytes, text.size()))
        lines.push_back({std::string(text.substr(l.start, l.len)), l.crlf});
    return lines;
}

inline std::string Terminated(std::string_view text) { return std::string(text) + '\0'; }

// Bytes before the first CR or zero byte.
inline size_t Span(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && text[n] != '\r' && text[n] != '\0')
        ++n;
    return n;
}

// The symbol of a COMDAT line that may name the prototype, or nothing.
inline std::optional<std::string> ComdatSymbol(std::string_view line, const std::string &name) {
    if (line.size() < 6 || !Blank(line[0]))
        return std::nullopt;
    size_t i = 0;
    while (i < line.size() && Blank(line[i]))
        ++i;
    if (i == line.size() || line[i] != 'C')
        return std::nullopt;
    std::string_view flag = line.substr(i);
    if (ref::Search(1, Terminated(flag).c_str(), "COMDAT;", 0) != 1)
        return std::nullopt;
    std::string_view rest = flag.substr(0, Span(flag));
    size_t open = rest.rfind('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    if (ref::Search(1, Terminated(rest.substr(open)).c_str(), name.c_str(), 0) == 0)
        return std::nullopt;
    std::string_view symbol = rest.substr(open + 1);
    return std::string(symbol.substr(0, symbol.find(')')));
}

inline bool HasName(const std::string &symbol, const std::string &name) {
    static char undecorated[kUndecoratedNameSize];
    DWORD n = UnDecorateSymbolName(symbol.c_str(), undecorated, kUndecoratedNameSize, UNDNAME_NAME_ONLY);
    return n != 0 && std::string_view(undecorated, n) == name;
}

struct Reference {
    std::string output;
    std::vector<Event> events;
};

inline Reference ReferenceConversion(const std::vector<IncludeLine> &lines, const std::vector<IncludeLine> &listing) {
    Reference r;
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string &line = lines[n].text;
        const std::string copy = line + (lines[n].crlf ? "\r\n" : "");
        if (line.size() < 5 || ref::SearchWord(1, Terminated(line).c_str(), "PROTO", 1, " \t", " \t") <= 0) {
            r.output += copy;
            continue;
        }
        std::string_view span = std::string_view(line).substr(0, Span(line));
        size_t i = 0;
        while (i < span.size() && Blank(span[i]))
            ++i;
        size_t start = i;
        while (i < span.size() && !Blank(span[i]))
            ++i;
        std::string name(span.substr(start, i - start));
        while (i < span.size() && span[i] != ':' && span[i] != ';')
            ++i;
        std::string args = i < span.size() && span[i] == ':' ? std::string(span.substr(i)) : std::string();

        std::optional<std::string> chosen;
        DWORD count = 0;
        if (!name.empty()) {
            for (const IncludeLine &l : listing) {
                std::optional<std::string> symbol = ComdatSymbol(l.text, name);
                if (symbol && HasName(*symbol, name)) {
                    if (!chosen)
                        chosen = symbol;
                    ++count;
                }
            }
        }
        // A name too long to keep is never looked up: the line is copied,
        // though the listing may well have symbols of that name.
        if (name.size() >= kProtoNameSize)
            chosen.reset();
        r.events.push_back({DWORD(n + 1), name, chosen.has_value(), chosen.value_or(""), count});
        if (chosen)
            r.output += "\t\t" + *chosen + " PROTO SysCall " + args + "\r\n\t\t" + name + " TEXTEQU <" + *chosen +
                        ">\r\n";
        else
            r.output += copy;
    }
    return r;
}

// One fuzz input holds both files: the include before the separator and the
// listing after it, or, without a separator, the two halves.
constexpr std::string_view kInputSeparator = "=====LISTING=====";

struct InputPair {
    std::string_view include;
    std::string_view listing;
};

inline InputPair SplitInput(std::string_view input) {
    size_t sep = input.find(kInputSeparator);
    if (sep != std::string_view::npos)
        return {input.substr(0, sep), input.substr(sep + kInputSeparator.size())};
    return {input.substr(0, input.size() / 2), input.substr(input.size() / 2)};
}

}  // namespace ref
