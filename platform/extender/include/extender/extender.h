/* The DOS extender's library services: load a dynamic-link library by its
 * DOS module name and look up its exports by name.
 *
 * A module name is a plain file name ("ORBDEBUG.DLL"), found without regard
 * to case, in this order:
 *   1. the current directory (the host's directory while the host runs);
 *   2. the directory of the shared object that called ExtenderLoadModule;
 *   3. the setting TIDINGS_<BASE>_LIBRARY, a full path, where BASE is the
 *      name without its extension, upper case ("ORBDEBUG.DLL" reads
 *      TIDINGS_ORBDEBUG_LIBRARY); ORBDEBUG.DLL also answers to
 *      TIDINGS_DEBUG_LIBRARY.
 * Libraries stay loaded for the life of the process; there is no unload. */
#ifndef TIDINGS_EXTENDER_H
#define TIDINGS_EXTENDER_H

#ifdef __cplusplus
extern "C" {
#endif

#define EXTENDER_FAILED_NAME_SIZE 20

typedef struct ExtenderModule ExtenderModule;

/* Null when the library cannot be found or loaded; failedName (at least
 * EXTENDER_FAILED_NAME_SIZE bytes, may be null) then receives the name of
 * the module that failed, cut to fit and NUL-terminated. */
ExtenderModule* ExtenderLoadModule(const char* name, char* failedName);

/* Null when the module has no export of that name. */
void* ExtenderProcAddress(ExtenderModule* module, const char* name);

#ifdef __cplusplus
}
#endif

#endif
