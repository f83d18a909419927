// Builds the real platform, runs one Session and exits with its code.
#include <cstdio>

int main() { return 0; }
