// Names at the generator's limits: a qualified name far over the
// assembler's 247 characters whose decorated name, through back
// references, stays short (the length cut and its hash), a complete
// undecoration over a line's 512 bytes (the cut comment), and an overload
// whose parameter has no argument type (ANY in its name).
struct AVeryLongStructureNameThatRepeatsInEveryArgumentX {
    int v;
};
using L = AVeryLongStructureNameThatRepeatsInEveryArgumentX;

template <typename A, typename B, typename C, typename D, typename E, typename F, typename G, typename H,
          typename I, typename J, typename K, typename M>
struct Wide12 {
    int get() const { return 12; }
    static int count(int x) { return x; }
};
using W = Wide12<L, L, L, L, L, L, L, L, L, L, L, L>;
int UseWide() {
    W w;
    return w.get() + W::count(1);
}

struct Pair2 {
    int a, b;
};
int Pick(Pair2 p) { return p.a + p.b; }
int Pick(int x) { return x; }
