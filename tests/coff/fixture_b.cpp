// The second member of the test libraries: an overload of a name the first
// member defines, an inline function both members emit, and a name only this
// member has.
inline int Shared(int a) { return a + 40; }
int UseSharedB() { return Shared(2); }
int AddInts(int a, int b, int c) { return a + b + c; }
void Reset() {}
