#pragma once
// Shared libraries opened at first use, so that a run that never needs one does not pay for
// loading it and everything it depends on.

#include <string>

namespace pf {

// Opens a library by its file name (its soname) for the rest of the run: it is never closed.
// nullptr when it cannot be opened; reason then holds the system's explanation.
void* OpenSharedLibrary(const char* fileName, std::string& reason);

// The address of a symbol of an opened library; nullptr when it has none of that name.
void* SharedLibrarySymbol(void* library, const char* name);

// Binds function to the library's symbol of that name; false when there is none.
template <class F>
bool BindFunction(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(SharedLibrarySymbol(library, name));
    return function != nullptr;
}

}  // namespace pf
