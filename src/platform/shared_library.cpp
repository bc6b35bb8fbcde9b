/*
 * Thin wrappers over dlopen and dlsym; the handle the first returns is what the second takes.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace pf {

void* OpenSharedLibrary(const char* fileName, std::string& reason) {
    void* library = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror clears the message it returns, so it is read once.
        const char* error = ::dlerror();
        reason = error != nullptr ? error : fileName;
    }
    return library;
}

void* SharedLibrarySymbol(void* library, const char* name) {
    return ::dlsym(library, name);
}

}  // namespace pf
