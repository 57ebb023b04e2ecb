/* A library for the loader to find.  Its one export tells a loaded library
 * from a failed load, and its address tells which copy was loaded. */
__attribute__((visibility("default"))) int ProbeAnswer(void) { return 42; }
