// The program that precompiles the test programs' shared library headers
// (tests/CMakeLists.txt): it has their flags, and nothing else to do.
int main() { return 0; }
