// A library that a test loads into a signed program from a file that is not root's.
extern "C" int twTestInjected() {
    return 1;
}
