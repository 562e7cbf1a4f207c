// The program that makes the test programs' precompiled header; it does nothing itself.
int main() { return 0; }
