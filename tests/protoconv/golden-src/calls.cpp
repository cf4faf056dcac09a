// The first member of the library behind the golden cases of calling
// conventions: a function of each convention, data named like prototypes,
// and parameters of every size the assembler counts for STDCALL.
int AddInts(int a, int b) { return a + b; }

int Version() { return 3; }

int __stdcall Gcd(int a, int b) {
    while (b != 0) {
        int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

struct Ten {
    char b[10];
};
struct Sixteen {
    char b[16];
};
struct ThirtyTwo {
    char b[32];
};

// The same parameters twice: the C name's "@N" is the compiler's count of
// their bytes, which the STDCALL prototype of Mix must give too.
int __stdcall Mix(char c, short s, int i, long long q, double d, float f, int *p, Ten t, Sixteen o, ThirtyTwo y) {
    return c + s + i + static_cast<int>(q + d + f) + *p + t.b[0] + o.b[0] + y.b[0];
}
extern "C" int __stdcall MixC(char c, short s, int i, long long q, double d, float f, int *p, Ten t, Sixteen o,
                              ThirtyTwo y) {
    return Mix(c, s, i, q, d, f, p, t, o, y);
}

int __stdcall NoArgs() { return 0; }

int __fastcall Square(int x) { return x * x; }

double __vectorcall Dot(double a, double b) { return a * b; }

int Sum(int n, ...) { return n; }

// Data: none of these is a function to call.
double Half = 0.5;
int(__stdcall *Hook)(int) = 0;
int Twice = 2;

int Counter() {
    static int n = 0;
    return ++n;
}

// Whose decorated name is longer than the assembler takes.
struct
    AVeryLongTypeNameThatMakesTheDecoratedNameOfTheFunctionLongerThanTheAssemblerTakes_0123456789_0123456789_0123456789 {
};
struct
    AnotherVeryLongTypeNameThatMakesTheDecoratedNameLongerStill_0123456789_0123456789_0123456789_0123456789_0123456789 {
};
int Long(
    AVeryLongTypeNameThatMakesTheDecoratedNameOfTheFunctionLongerThanTheAssemblerTakes_0123456789_0123456789_0123456789
        *,
    AnotherVeryLongTypeNameThatMakesTheDecoratedNameLongerStill_0123456789_0123456789_0123456789_0123456789_0123456789
        *) {
    return 0;
}

inline int Shared(int x) { return x + 1; }
int UseShared(int x) { return Shared(x); }
