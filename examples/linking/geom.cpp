// The C++ half of the linking example: three functions that an assembler
// program calls, written so that they need nothing from the C runtime but
// _fltused, which the compiler asks for once floating point is used.

// 1 when the point (x, y) lies inside the circle of that radius around the
// origin or on it.
int InCircle(int x, int y, int radius) {
    double dx = x, dy = y, r = radius;
    return dx * dx + dy * dy <= r * r;
}

// The greatest common divisor, as a __stdcall function (in 32-bit code the
// callee removes its arguments).
int __stdcall Gcd(int a, int b) {
    while (b != 0) {
        int rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// Writes text, then value in decimal, then CR LF to line (which must hold
// them), and returns the number of bytes written. No terminating zero.
int FormatLine(char *line, const char *text, int value) {
    char *out = line;
    while (*text != 0) {
        *out++ = *text++;
    }
    unsigned magnitude = static_cast<unsigned>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
    *out++ = '\r';
    *out++ = '\n';
    return static_cast<int>(out - line);
}
