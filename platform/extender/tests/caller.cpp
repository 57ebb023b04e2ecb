// Calls the loader from inside a shared object, as a module does: the
// loader's second place to look is the directory this object was loaded from.
#include <extender/extender.h>

extern "C" __attribute__((visibility("default"))) ExtenderModule* CallerLoad(const char* name, char* failedName) {
    return ExtenderLoadModule(name, failedName);
}

extern "C" __attribute__((visibility("default"))) void* CallerProc(ExtenderModule* module, const char* name) {
    return ExtenderProcAddress(module, name);
}
