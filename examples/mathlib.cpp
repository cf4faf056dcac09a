// A small math library, compiled for 32-bit Windows, whose object file the
// example listing describes. Assembler code calls these functions through the
// converted include file.

extern "C" int __cdecl clamp_int(int value, int lo, int hi) { return value < lo ? lo : (value > hi ? hi : value); }

int AddInts(int a, int b) { return a + b; }

int Version() { return 3; }

// Overloads: both have the name Scale, the listing keeps them apart only by
// their decorated symbols.
int Scale(int value, int factor) { return value * factor; }
double Scale(double value, double factor) { return value * factor; }

int __stdcall Gcd(int a, int b) {
    while (b != 0) {
        int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

int __fastcall Square(int x) { return x * x; }

long long Factorial(int n) {
    long long result = 1;
    for (int i = 2; i <= n; ++i)
        result *= i;
    return result;
}

unsigned int PopCount(unsigned int bits) {
    unsigned int count = 0;
    for (; bits != 0; bits &= bits - 1)
        ++count;
    return count;
}

namespace geometry {
struct Point {
    int x;
    int y;
};

int Distance2(const Point *a, const Point *b) {
    int dx = a->x - b->x;
    int dy = a->y - b->y;
    return dx * dx + dy * dy;
}
}  // namespace geometry

class Accumulator {
public:
    Accumulator() : total_(0) {}
    void Push(int value) { total_ += value; }
    int Total() const { return total_; }

private:
    int total_;
};

template <typename T>
T MaxOf(T a, T b) {
    return a < b ? b : a;
}
template int MaxOf<int>(int, int);

// Uses the class so that its inline members are emitted.
int SumOf(const int *values, int count) {
    Accumulator acc;
    for (int i = 0; i < count; ++i)
        acc.Push(values[i]);
    return acc.Total();
}

int Average(const int *values, int count) { return count == 0 ? 0 : SumOf(values, count) / count; }
