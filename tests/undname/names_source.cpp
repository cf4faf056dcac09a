// Declarations whose decorated names make the undecorator's table.
// make_names.sh compiles each entry on its own for i686-pc-windows-msvc and
// pairs the symbols the entry defines (in llvm-nm's order) with its "//= "
// lines. A "//= " line holds the expected name-only text, then optionally
// " || " and the text dbghelp gives where it differs. "=input" stands for the
// decorated name itself (what the call gives back for a C name, and what
// Wine's dbghelp gives back for a name it cannot read).
// Lines before the first entry are shared by every entry and define nothing.
struct foo;
struct Point {
    int x, y;
};
template <class T>
struct Box {
    T value;
    T get() const;
    static T shared;
};

//= foo
void foo(int, int) {}
//= foobar
void foobar() {}
//= bar
void bar(foo *) {}
//= over
void over(int) {}
//= over
void over(double, const char *) {}
//= over
int over(Point &, Point *, unsigned long long) { return 0; }
//= g_counter
int g_counter = 1;
//= ns::f
namespace ns {
void f() {}
}  // namespace ns
//= outer::inner::deep
namespace outer {
namespace inner {
long deep(short, char) { return 0; }
}  // namespace inner
}  // namespace outer
//= ns::Widget::draw
namespace ns {
struct Widget {
    void draw(int);
};
void Widget::draw(int) {}
}  // namespace ns
//= Shape::area
struct Shape {
    double area() const;
};
double Shape::area() const { return 0; }
//= Shape::make
struct Shape {
    static Shape *make(int);
};
Shape *Shape::make(int) { return 0; }
//= Shape::count
struct Shape {
    static int count;
};
int Shape::count = 0;
//= Shape::resize
struct Shape {
    virtual void resize(int, int);
};
void Shape::resize(int, int) {}
//= Shape::touch
struct Shape {
    void touch() volatile;
};
void Shape::touch() volatile {}
//= C::C
struct C {
    C();
};
C::C() {}
//= C::C
struct C {
    C(const C &);
};
C::C(const C &) {}
//= C::~C
struct C {
    ~C();
};
C::~C() {}
//= Outer::Inner::run
struct Outer {
    struct Inner {
        int run(int);
    };
};
int Outer::Inner::run(int) { return 0; }
//= Outer::Inner::Inner
struct Outer {
    struct Inner {
        Inner(int);
    };
};
Outer::Inner::Inner(int) {}
//= operator+
Point operator+(const Point &, const Point &) { return Point(); }
//= operator<<
Point &operator<<(Point &p, int) { return p; }
//= operator>>
Point &operator>>(Point &p, int) { return p; }
//= X::operator==
struct X {
    bool operator==(const X &) const;
};
bool X::operator==(const X &) const { return true; }
//= X::operator!=
struct X {
    bool operator!=(const X &) const;
};
bool X::operator!=(const X &) const { return false; }
//= X::operator=
struct X {
    X &operator=(const X &);
};
X &X::operator=(const X &) { return *this; }
//= X::operator()
struct X {
    int operator()(int);
};
int X::operator()(int) { return 0; }
//= X::operator[]
struct X {
    int operator[](int);
};
int X::operator[](int) { return 0; }
//= X::operator->
struct X {
    X *operator->();
};
X *X::operator->() { return this; }
//= X::operator-
struct X {
    X operator-() const;
};
X X::operator-() const { return *this; }
//= X::operator int
struct X {
    operator int() const;
};
X::operator int() const { return 0; }
//= X::operator new
struct X {
    void *operator new(unsigned int);
};
void *X::operator new(unsigned int) { return 0; }
//= X::operator delete
struct X {
    void operator delete(void *);
};
void X::operator delete(void *) {}
//= max<int>
template <class T>
T max(T a, T b) {
    return a < b ? b : a;
}
template int max<int>(int, int);
//= convert<double,char>
template <class A, class B>
A convert(B b) {
    return A(b);
}
template double convert<double, char>(char);
//= Box<int>::get
template <class T>
T Box<T>::get() const {
    return value;
}
template struct Box<int>;
//= Box<Box<int> >::get
template <class T>
T Box<T>::get() const {
    return value;
}
template struct Box<Box<int>>;
//= Box<short>::shared
template <class T>
T Box<T>::shared;
template struct Box<short>;
//= ns::Widget::show<Point>
namespace ns {
struct Widget {
    template <class T>
    void show(T);
};
}  // namespace ns
template <class T>
void ns::Widget::show(T) {}
template void ns::Widget::show<Point>(Point);
//= call_with<void (__cdecl*)(int)>
template <class F>
void call_with(F) {}
template void call_with<void (*)(int)>(void (*)(int));
//= call_with<int (__stdcall*)(Point const &)>
template <class F>
void call_with(F) {}
template void call_with<int(__stdcall *)(const Point &)>(int(__stdcall *)(const Point &));
//= std_call
void __stdcall std_call(int, int) {}
//= fast_call
void __fastcall fast_call(int, int) {}
//= cdecl_call
void __cdecl cdecl_call(int, int) {}
//= vector_call
void __vectorcall vector_call(int, double) {}
//= std_returns_pointer
int(__cdecl *__stdcall std_returns_pointer(void))(int) { return 0; }
//= std_pointer
int(__stdcall *std_pointer)(int) = 0;
//= vararg_call
int vararg_call(int n, ...) { return n; }
//= Shape::fast_member
struct Shape {
    int __fastcall fast_member(int);
};
int __fastcall Shape::fast_member(int) { return 0; }
//= Shape::std_member
struct Shape {
    int __stdcall std_member(int);
};
int __stdcall Shape::std_member(int) { return 0; }
//= =input
extern "C" void c_plain(int) {}
//= =input
extern "C" void __stdcall c_stdcall(int, int) {}
//= =input
extern "C" void __fastcall c_fastcall(int, int) {}
//= =input
extern "C" void __vectorcall c_vectorcall(int) {}
//= =input
extern "C" int c_variable = 0;
//= `anonymous namespace'::hidden || =input
//= keep_hidden
namespace {
void hidden() {}
}  // namespace
void (*keep_hidden)() = hidden;
//= `string'
//= keep_literal
const char *keep_literal() { return "hello"; }
//= Poly::Poly
//= Poly::~Poly
//= Poly::`vftable'
//= Poly::`scalar deleting destructor'
//= Poly `RTTI Type Descriptor'
//= Poly::`RTTI Base Class Descriptor at (0,-1,0,64)'
//= Poly::`RTTI Base Class Array'
//= Poly::`RTTI Class Hierarchy Descriptor'
//= Poly::`RTTI Complete Object Locator'
//= Poly::id
struct Poly {
    Poly();
    virtual ~Poly();
    virtual int id();
};
Poly::Poly() {}
Poly::~Poly() {}
int Poly::id() { return 1; }
//= counter
//= `int __cdecl counter(void)'::`2'::n || `counter'::`2'::n
int counter() {
    static int n = 0;
    return ++n;
}
//= `dynamic initializer for 'dyn'' || =input
//= dyn
//= =input
int compute();
int dyn = compute();
//= half
//= =input
double half(double x) { return x * 0.37; }
