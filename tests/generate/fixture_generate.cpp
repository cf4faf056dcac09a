// The functions and variables an include is generated for: one of every
// kind of signature, convention and name the generator reads. Built for x86
// and x64 alike (the conventions that only one machine has fall back to the
// other's by themselves).
namespace geo {
int Area(int w, int h) { return w * h; }
double Area(double r) { return 3.0 * r * r; }
}  // namespace geo

struct Counter {
    int value;
    static int instances;
    Counter(int v) : value(v) {}
    ~Counter() { --instances; }
    static int Twice(int x) { return 2 * x; }
    Counter &operator+=(int x) {
        value += x;
        return *this;
    }
    int __thiscall Next() { return ++value; }
    int __cdecl Peek(short s) const { return value + s; }
};
int Counter::instances = 0;
int MakeCounters() {
    Counter c(1);
    c += 2;
    return c.Next() + c.Peek(1) + Counter::Twice(3);
}

template <typename T>
T MaxOf(T a, T b) {
    return a > b ? a : b;
}
template int MaxOf<int>(int, int);
template double MaxOf<double>(double, double);

int Scale(int x) { return x * 3; }
double Scale(double x) { return x * 3; }

template <typename T>
struct Box {
    T item;
    T get() const { return item; }
    void put(const T &t) { item = t; }
};
template struct Box<Box<int>>;
template struct Box<int>;

long long __stdcall Mix64(__int64 a, int b, unsigned __int64 c) { return a + b + static_cast<long long>(c); }
enum Color { Red, Green };
enum class Size : short { Small };
bool IsRed(Color c) { return c == Red; }
bool Fits(Size s) { return s == Size::Small; }
float Half(float f) { return f / 2; }
double Twice(double d) { return d * 2; }
long double Longest(long double d) { return d; }
int Deref(int *p, const int &r, int &&m) { return *p + r + m; }
int Letters(char c, signed char s, unsigned char u, wchar_t w, char16_t c16, char32_t c32) {
    return c + s + u + w + c16 + static_cast<int>(c32);
}
unsigned Widths(short s, unsigned short us, long l, unsigned long ul, unsigned int ui) {
    return s + us + static_cast<unsigned>(l) + static_cast<unsigned>(ul) + ui;
}
int Sum(int count, ...) {
    // No C library headers for the Windows targets: the compiler's own.
    __builtin_va_list ap;
    __builtin_va_start(ap, count);
    int total = 0;
    for (int k = 0; k < count; ++k)
        total += __builtin_va_arg(ap, int);
    __builtin_va_end(ap);
    return total;
}
void Nothing() {}
void Pointers(void *v, Counter *c, int **pp, const char *text, double *d, Color *e, bool *b) {
    (void)v, (void)c, (void)pp, (void)text, (void)d, (void)e, (void)b;
}
void Callback(int (*f)(int), void (*g)(void), int (*h)(int)) { (void)f, (void)g, (void)h; }
void Rows(int (*rows)[4], int cells[8]) { (void)rows, (void)cells; }

struct IThing {
    virtual long __stdcall Query(int id) = 0;
    virtual unsigned long __stdcall AddRef() = 0;
};
struct Thing : IThing {
    long __stdcall Query(int id) override { return id; }
    unsigned long __stdcall AddRef() override { return 1; }
};
int UseThing() {
    Thing t;
    IThing *p = &t;
    return static_cast<int>(p->Query(1) + p->AddRef());
}

int __fastcall Fast(int a, int b) { return a - b; }
double __vectorcall Vec(double a, double b) { return a * b; }

struct Point {
    int x, y;
};
Point Origin() { return Point{0, 0}; }
int Length(Point p) { return p.x + p.y; }
int Member(int Point::*m, int (Counter::*f)()) { return m != nullptr && f != nullptr; }

int Gauge = 3;
double Ratio = 1.5;
const char *Label = "gauge";
int Table[4] = {1, 2, 3, 4};
Point Corner = {1, 2};
Color Paint = Green;
bool Ready = true;
unsigned long long Big = 1;
int &GaugeRef = Gauge;

namespace {
int Hidden(int x) { return x; }
}  // namespace
int UsesHidden() { return Hidden(4); }

int add(int a, int b) { return a + b; }
int Mask(int m) { return m; }

// Names that take the reader through the rest of the grammar: virtual bases
// (and their compiler-made destructors), packs, a template argument that is
// an address, a lambda in a local scope, operators of every kind, a
// function that returns a function pointer, ref-qualified members, arrays
// by reference, noexcept, the ten back-references of parameters and names.
struct VirtualBase {
    virtual ~VirtualBase();
    int a;
};
VirtualBase::~VirtualBase() {}
struct Derived : virtual VirtualBase {
    Derived();
    int b;
};
Derived::Derived() {}
template <typename... T>
int Pack(T...) {
    return 0;
}
template int Pack<int, double, char *>(int, double, char *);
template int Pack<>();
int Global;
template <int *P>
int Address() {
    return *P;
}
template int Address<&Global>();
int Lambda() {
    auto f = [](int x) { return x + 1; };
    return f(2);
}
struct Op {
    operator bool() const;
    void *operator new[](decltype(sizeof 0));
    void operator delete[](void *);
    Op &operator=(Op &&);
};
Op::operator bool() const { return true; }
void *Op::operator new[](decltype(sizeof 0)) {
    static char block[16];
    return block;
}
void Op::operator delete[](void *) {}
Op &Op::operator=(Op &&) { return *this; }
int (*ReturnsPointer(int))(double) { return nullptr; }
struct Qualified {
    void f() &;
    void g() &&;
    void h() const volatile;
};
void Qualified::f() & {}
void Qualified::g() && {}
void Qualified::h() const volatile {}
void Grid(int (&a)[2][3]) { (void)a; }
void NoThrow() noexcept {}
void FunctionRef(void (&f)(int)) { (void)f; }
void ManyBackReferences(const char *, const char *, const char *, int *, int *, double *, double *, float *,
                        float *, short *, short *, long *, long *, unsigned *, unsigned *, bool *, bool *) {}
namespace a {
namespace b {
namespace c {
namespace d {
namespace e {
namespace f {
namespace g {
namespace h {
namespace i {
namespace j {
namespace k {
struct Z {};
void Deep(Z, Z) {}
}  // namespace k
}  // namespace j
}  // namespace i
}  // namespace h
}  // namespace g
}  // namespace f
}  // namespace e
}  // namespace d
}  // namespace c
}  // namespace b
}  // namespace a
template <typename T>
struct Outer {
    template <typename U>
    struct Inner {
        static int f(T, U);
    };
};
template <typename T>
template <typename U>
int Outer<T>::Inner<U>::f(T, U) {
    return 0;
}
template struct Outer<int>::Inner<char>;
static int LocalStatic() {
    static int count = 0;
    return ++count;
}
int UsesLocalStatic() { return LocalStatic(); }
void Utf8(char8_t c, const char8_t *s) { (void)c, (void)s; }
// Thunks that adjust the object's address: an override in a class with a
// virtual base.
struct Shown {
    virtual void Show();
};
struct Shower : virtual Shown {
    Shower();
    void Show() override;
};
void Shown::Show() {}
Shower::Shower() {}
void Shower::Show() {}
