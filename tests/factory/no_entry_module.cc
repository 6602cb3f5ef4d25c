// A shared object that is not a module of the framework: it has no CreateComponent entry
// point. Factory loading must refuse it with its own debugger line.
extern "C" __attribute__((visibility("default"))) int NotAComponentModule() {
    return 1;
}
