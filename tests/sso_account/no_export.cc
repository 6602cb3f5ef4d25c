// A module without DllGetClassObject, for the loader's tests.
extern "C" __attribute__((visibility("default"))) int NotACOMServer() { return 1; }
