// The second member: functions whose names the first member holds only as
// data or with too long a decorated name, so that the lookup reaches them.
int Twice(int x) { return 2 * x; }

int Long(int x) { return x; }

inline int Shared(int x) { return x + 1; }
int UseSharedToo(int x) { return Shared(x); }
