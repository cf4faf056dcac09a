#!/bin/sh
# The throw-away script a user would write instead of symbridge-cli: grep the
# listing's COMDAT lines, take each function's symbol, calling convention and
# the name in front of its argument list, and rewrite the include's PROTO
# lines with awk in the forms of an x86 listing; of overloads, the one the
# prototype's types choose, read from the listing's text. It knows nothing
# of name-only undecoration beyond that, so it matches the program only on
# listings as regular as the generated ones; the benchmark checks that it
# writes the same bytes before it is timed.
#
#   grep-awk.sh INCLUDE LISTING > OUTPUT
LC_ALL=C
export LC_ALL
# Whether the include's last line has no line end (then copied without one).
noeol=0
if [ -s "$1" ] && [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" != '\n' ]; then
    noeol=1
fi
grep -a -e '^[ 	][ 	]*COMDAT; sym= "' -e ' machine (' "$2" | awk -v noeol="$noeol" '
function bytes(args,    n, i, j, p, t, w, k, b, ptr, total) {
    sub(/;.*$/, "", args)
    if (args == "")
        return 0
    n = split(args, p, ",")
    total = 0
    for (i = 1; i <= n; ++i) {
        t = p[i]
        if (t !~ /[^ \t]/)
            continue
        if (index(t, ":"))
            t = substr(t, index(t, ":") + 1)
        k = split(toupper(t), w, /[ \t]+/)
        if (w[1] == "")
            for (j = 1; j < k; ++j)
                w[j] = w[j + 1]
        b = 4
        ptr = 0
        for (j = 1; j <= k && !ptr; ++j)
            if (w[j] == "PTR") {
                ptr = 1
                b = j > 1 && (w[j - 1] == "FAR" || w[j - 1] == "FAR32") ? 8 : 4
            }
        if (!ptr) {
            if (w[1] == "VARARG") { vararg = 1; b = 0 }
            else if (w[1] ~ /^(QWORD|SQWORD|REAL8|FWORD)$/) b = 8
            else if (w[1] ~ /^(TBYTE|REAL10)$/) b = 12
            else if (w[1] ~ /^(OWORD|XMMWORD)$/) b = 16
            else if (w[1] == "YMMWORD") b = 32
        }
        total += b
    }
    return total
}
# The argument type of a C++ parameter as the listing spells it, "" for
# one without (a class by value...).
function argtype(t,    base, ptr) {
    gsub(/^[ \t]+|[ \t]+$/, "", t)
    if (t == "...")
        return "VARARG"
    ptr = 0
    gsub(/ (const|volatile|__ptr64)/, "", t)
    if (t ~ /[*&]$/) {
        ptr = 1
        sub(/[ \t]*[*&]+$/, "", t)
        if (t ~ /[*&(]/)
            return "PTR"
    }
    sub(/^(const|volatile) /, "", t)
    base = ""
    if (t ~ /^(bool|unsigned char|char8_t)$/) base = "BYTE"
    else if (t ~ /^(char|signed char)$/) base = "SBYTE"
    else if (t == "short") base = "SWORD"
    else if (t ~ /^(unsigned short|wchar_t|char16_t)$/) base = "WORD"
    else if (t ~ /^(int|long)$/ || t ~ /^enum /) base = "SDWORD"
    else if (t ~ /^(unsigned int|unsigned long|char32_t)$/) base = "DWORD"
    else if (t == "__int64") base = "SQWORD"
    else if (t == "unsigned __int64") base = "QWORD"
    else if (t == "float") base = "REAL4"
    else if (t ~ /^(double|long double)$/) base = "REAL8"
    if (ptr)
        return base == "" ? "PTR" : "PTR " base
    return base
}
# The argument types of the parameters, joined by ",", split at the commas
# outside brackets; "void" alone is none.
function paramtypes(p,    i, c, depth, cur, out, n) {
    if (p == "void")
        return ""
    depth = 0; cur = ""; out = ""; n = 0
    for (i = 1; i <= length(p); ++i) {
        c = substr(p, i, 1)
        if (c == "<" || c == "(") ++depth
        else if (c == ">" || c == ")") --depth
        if (c == "," && depth == 0) {
            out = out (n++ ? "," : "") argtype(cur)
            cur = ""
        } else
            cur = cur c
    }
    return out (n ? "," : "") argtype(cur)
}
function sclass(t) {
    if (t == "BYTE" || t == "SBYTE") return "1"
    if (t == "WORD" || t == "SWORD") return "2"
    if (t == "REAL4") return "R4"
    if (t == "REAL8") return "R8"
    if (t == "TBYTE" || t == "REAL10") return "R10"
    if (t == "VARARG") return "V"
    if (t == "QWORD" || t == "SQWORD") return "8"
    if (t == "DWORD" || t == "SDWORD") return "4"
    return machine == "8664" ? "8" : "4"
}
# How the types of the prototype (pt, np of them) fit a parameter list: 2 each
# its own type, 1 each of its size class, 0 not.
function fit(pt, np, list,    q, nq, k, exact, a, b) {
    nq = list == "" ? 0 : split(list, q, ",")
    exact = 1
    for (k = 1; k <= nq && k <= np; ++k) {
        a = sclass(pt[k])
        b = q[k] == "" ? "?" : sclass(q[k])
        if (a == "V" || b == "V")
            return exact && a == b && k == nq && k == np ? 2 : 1
        if (b == "?" || a != b)
            return 0
        if (q[k] != pt[k])
            exact = 0
    }
    if (k - 1 != nq || k - 1 != np)
        return 0
    return exact ? 2 : 1
}
# The argument types of the prototype, upper case, one blank between words,
# without the names of the parameters.
function prototypes(args, pt,    n, i, t, parts, m, w, j) {
    sub(/;.*$/, "", args)
    n = split(args, parts, ",")
    m = 0
    for (i = 1; i <= n; ++i) {
        t = parts[i]
        if (index(t, ":"))
            t = substr(t, index(t, ":") + 1)
        t = toupper(t)
        gsub(/[ \t]+/, " ", t)
        gsub(/^ | $/, "", t)
        if (t != "")
            pt[++m] = t
    }
    return m
}
# The overload the types of the prototype choose: its place among those of the name.
function choose(name, args,    pt, np, k, f, ce, cs, fe, fs) {
    np = prototypes(args, pt)
    ce = cs = 0
    for (k = 1; k <= rivals[name]; ++k) {
        f = fit(pt, np, rtypes[name, k])
        if (f == 2 && ce++ == 0) fe = k
        else if (f == 1 && cs++ == 0) fs = k
    }
    if (ce == 1) return fe
    if (ce == 0 && cs == 1) return fs
    return 0
}
FILENAME == "-" {
    sub(/\r$/, "")
    # The machine of the first file header: 8664 is x64, anything else x86.
    if (machine == "" && $0 ~ /^ *[0-9A-Fa-f]+ machine \(/) {
        machine = $1
        next
    }
    if ($0 !~ /COMDAT; sym= "/)
        next
    # A line of 1040 bytes or more is none the program reads.
    if (length($0) >= 1040)
        next
    text = $0
    sub(/^[^"]*"/, "", text)
    sub(/".*$/, "", text)
    if (!index(text, "("))
        next
    sub(/\(.*$/, "", text)
    n = split(text, words, " ")
    name = words[n]
    if (n < 2 || words[n - 1] !~ /^__/)
        next
    symbol = $0
    sub(/^.*\(/, "", symbol)
    sub(/\).*$/, "", symbol)
    # The assembler takes no longer name: a later line of the name may do.
    if (length(symbol) > 247)
        next
    # Every global function of the name, each once, with the argument types
    # of its parameters, for the types of the prototype to choose among.
    if (substr(symbol, 1, length(name) + 4) == "?" name "@@Y" && !((name SUBSEP symbol) in seen)) {
        seen[name, symbol] = 1
        k = ++rivals[name]
        rsym[name, k] = symbol
        rconv[name, k] = words[n - 1]
        params = $0
        sub(/^[^"]*"/, "", params)
        sub(/".*$/, "", params)
        params = substr(params, index(params, "(") + 1)
        sub(/\)[^)]*$/, "", params)
        rtypes[name, k] = paramtypes(params)
    }
    if (name in decorated)
        next
    decorated[name] = symbol
    convention[name] = words[n - 1]
    next
}
{
    if (pending != "")
        printf "%s", pending
    pending = ""
    line = $0
    sub(/\r$/, "", line)
    # The UTF-8 mark of the first line is kept in front of what it becomes.
    mark = ""
    if (FNR == 1 && substr(line, 1, 3) == "\357\273\277") {
        mark = "\357\273\277"
        line = substr(line, 4)
    }
    head = line
    sub(/;.*$/, "", head)
    # A line of 1040 bytes or more before its CR is data or a macro to the
    # program, never a prototype: it is copied as it stands.
    if (length(line) >= 5 && length(line) < 1040 && head ~ /(^|[ \t])[Pp][Rr][Oo][Tt][Oo]([ \t]|$)/) {
        match(line, /[^ \t]+/)
        name = substr(line, RSTART, RLENGTH)
        if (name in decorated) {
            rest = substr(line, RSTART + RLENGTH)
            at = match(rest, /[:;]/)
            args = ""
            if (at) {
                args = substr(rest, at)
                if (substr(rest, at, 1) == ":" && match(substr(rest, 1, at - 1), /[^ \t,]+$/)) {
                    word = toupper(substr(rest, RSTART, RLENGTH))
                    if (word !~ /^(PROTO|C|SYSCALL|STDCALL|PASCAL|FORTRAN|BASIC|FASTCALL|VECTORCALL|NEAR|FAR|NEAR16|NEAR32|FAR16|FAR32)$/)
                        args = substr(rest, RSTART)
                }
            }
            sym = decorated[name]
            c = convention[name]
            if (rivals[name] > 1 && (k = choose(name, args)) > 0) {
                sym = rsym[name, k]
                c = rconv[name, k]
            }
            vararg = 0
            b = bytes(args)
            printf "%s", mark
            if (machine == "8664" && c == "__cdecl")
                printf "\t\t%s PROTO %s\r\n\t\t%s TEXTEQU <%s>\r\n", sym, args, name, sym
            else if (machine == "8664")
                printf "\t\tEXTERNDEF %s:PROC\r\n\t\t%s TEXTEQU <%s>\r\n", sym, name, sym
            else if (c == "__cdecl" || (c == "__stdcall" && vararg))
                printf "\t\t%s PROTO SysCall %s\r\n\t\t%s TEXTEQU <%s>\r\n", sym, args, name, sym
            else if (c == "__stdcall")
                printf "\t\t%s PROTO STDCALL %s\r\n\t\tEXTERNDEF SYSCALL %s:NEAR\r\n\t\tALIAS <_%s@%d> = <%s>\r\n", name, args, sym, name, b, sym
            else
                printf "\t\tEXTERNDEF SYSCALL %s:NEAR\r\n\t\t%s TEXTEQU <%s>\r\n", sym, name, sym
            next
        }
    }
    pending = mark line "\r\n"
    last = mark line
}
END {
    if (pending != "")
        printf "%s", noeol ? last : pending
}' - "$1"
