// The first member of the test libraries: the kinds of symbol a reader must
// tell apart. Built for x86 and x64, with and without function-level COMDATs.
int AddInts(int a, int b) { return a + b; }

// Local to this object: listed by DUMPBIN as a COMDAT, never linkable.
static int Tripled(int a) { return a * 3; }
int UsesTripled(int a) { return Tripled(a) + 1; }

// Data of every kind; none of it is code.
int Counter = 5;
const int Limit = 100;
static int Hidden = 7;
int *HiddenAddress() { return &Hidden; }

extern "C" int CVersion(void) { return 3; }
int __stdcall Gcd(int a, int b) { return b ? Gcd(b, a % b) : a; }
int __fastcall Square(int a) { return a * a; }
double Scale(double x, int n) { return x * n; }
int Scale(int x, int n) { return x * n; }

namespace geo {
int Area(int w, int h) { return w * h; }
}  // namespace geo

struct Counterish {
    int value;
    int Next() { return ++value; }
};
int UseCounterish() {
    Counterish c{1};
    return c.Next();
}

// Referenced, not defined: never a candidate.
int Elsewhere(int);
int CallsElsewhere() { return Elsewhere(2); }

inline int Shared(int a) { return a + 40; }
int UseSharedA() { return Shared(1); }
