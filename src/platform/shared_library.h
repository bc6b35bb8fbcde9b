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

// Binds functions of an opened library one by one, and keeps the name of the first it lacks.
class SymbolBinder {
  public:
    explicit SymbolBinder(void* library) : m_library(library) {}

    template <class F>
    void operator()(const char* name, F& function) {
        function = reinterpret_cast<F>(SharedLibrarySymbol(m_library, name));
        if (function == nullptr && m_missing.empty())
            m_missing = name;
    }

    // The first name bound to nothing; empty when every one was found.
    const std::string& Missing() const { return m_missing; }

  private:
    void* m_library;
    std::string m_missing;
};

}  // namespace pf
