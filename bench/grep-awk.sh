#!/bin/sh
# The throw-away script a user would write instead of symbridge-cli: grep the
# listing's COMDAT lines, take each symbol and the name in front of its
# argument list, and rewrite the include's PROTO lines with awk. It knows
# nothing of name-only undecoration beyond that, so it matches the program
# only on listings as regular as the generated ones; the benchmark checks
# that it writes the same bytes before it is timed.
#
#   grep-awk.sh INCLUDE LISTING > OUTPUT
LC_ALL=C
export LC_ALL
grep -a '^[ 	][ 	]*COMDAT; sym= "' "$2" | awk '
NR == FNR {
    sub(/\r$/, "")
    text = $0
    sub(/^[^"]*"/, "", text)
    sub(/".*$/, "", text)
    sub(/\(.*$/, "", text)
    n = split(text, words, " ")
    name = words[n]
    symbol = $0
    sub(/^.*\(/, "", symbol)
    sub(/\).*$/, "", symbol)
    if (!(name in decorated))
        decorated[name] = symbol
    next
}
{
    line = $0
    sub(/\r$/, "", line)
    if (length(line) >= 5 && line ~ /(^|[ \t])[Pp][Rr][Oo][Tt][Oo]([ \t]|$)/) {
        match(line, /[^ \t]+/)
        name = substr(line, RSTART, RLENGTH)
        if (name in decorated) {
            rest = substr(line, RSTART + RLENGTH)
            colon = index(rest, ":")
            semicolon = index(rest, ";")
            args = colon && (!semicolon || colon < semicolon) ? substr(rest, colon) : ""
            printf "\t\t%s PROTO SysCall %s\r\n\t\t%s TEXTEQU <%s>\r\n", decorated[name], args, name, decorated[name]
            next
        }
    }
    printf "%s\r\n", line
}' - "$1"
