#include "book/book_libraries.h"

#include "book/book_info.h"
#include "platform/shared_library.h"

namespace pf {

namespace {

std::string Missing(const char* fileName, const std::string& reason) {
    return std::string(kBookLibraryMissing) + " " + fileName + " (" + reason + ").";
}

template <class Functions, class BindAll>
std::string Open(const char* fileName, Functions& functions, BindAll bindAll) {
    std::string reason;
    void* library = OpenSharedLibrary(fileName, reason);
    if (library == nullptr)
        return Missing(fileName, reason);
    Functions bound;
    SymbolBinder bind(library);
    bindAll(bind, bound);
    if (!bind.Missing().empty())
        return Missing(fileName, "няма " + bind.Missing());
    functions = bound;
    return {};
}

}  // namespace

std::string OpenExpat(const char* fileName, ExpatLibrary& functions) {
    return Open(fileName, functions, [](SymbolBinder& bind, ExpatLibrary& f) {
        bind("XML_ParserCreate", f.parserCreate);
        bind("XML_ParserCreateNS", f.parserCreateNS);
        bind("XML_ParserFree", f.parserFree);
        bind("XML_SetUserData", f.setUserData);
        bind("XML_SetElementHandler", f.setElementHandler);
        bind("XML_SetCharacterDataHandler", f.setCharacterDataHandler);
        bind("XML_SetUnknownEncodingHandler", f.setUnknownEncodingHandler);
        bind("XML_SetEntityDeclHandler", f.setEntityDeclHandler);
        bind("XML_GetBuffer", f.getBuffer);
        bind("XML_ParseBuffer", f.parseBuffer);
        bind("XML_StopParser", f.stopParser);
        bind("XML_GetErrorCode", f.getErrorCode);
        bind("XML_GetCurrentLineNumber", f.getCurrentLineNumber);
        bind("XML_GetCurrentByteIndex", f.getCurrentByteIndex);
    });
}

std::string OpenZip(const char* fileName, ZipLibrary& functions) {
    return Open(fileName, functions, [](SymbolBinder& bind, ZipLibrary& f) {
        bind("zip_error_init", f.errorInit);
        bind("zip_error_fini", f.errorFini);
        bind("zip_source_buffer_create", f.sourceBufferCreate);
        bind("zip_source_free", f.sourceFree);
        bind("zip_open_from_source", f.openFromSource);
        bind("zip_discard", f.discard);
        bind("zip_get_num_entries", f.getNumEntries);
        bind("zip_get_name", f.getName);
        bind("zip_fopen_index", f.fopenIndex);
        bind("zip_fread", f.fread);
        bind("zip_fclose", f.fclose);
        bind("zip_source_keep", f.sourceKeep);
        bind("zip_source_open", f.sourceOpen);
        bind("zip_source_read", f.sourceRead);
        bind("zip_source_close", f.sourceClose);
        bind("zip_file_add", f.fileAdd);
        bind("zip_set_file_compression", f.setFileCompression);
        bind("zip_file_set_dostime", f.fileSetDostime);
        bind("zip_register_cancel_callback_with_state", f.registerCancelCallback);
        bind("zip_close", f.close);
    });
}

namespace {

// The library opened at the first call, once for the run.
template <class Functions>
const LoadedLibrary<Functions>& LoadedOnce(const char* fileName,
                                           std::string (*open)(const char*, Functions&)) {
    static const LoadedLibrary<Functions> loaded = [&] {
        LoadedLibrary<Functions> l;
        l.problem = open(fileName, l.functions);
        return l;
    }();
    return loaded;
}

}  // namespace

const LoadedLibrary<ExpatLibrary>& LoadedExpat() {
    return LoadedOnce(PF_EXPAT_LIBRARY, OpenExpat);
}

namespace {

// libzip 1.7 works out, at its first zip_open_from_source, what a source must support to be
// read and then to be written, keeping each in a static of its own without a lock: a thread that
// opens an archive between the two stores takes every source for read-only, and an EPUB (begun
// with ZIP_TRUNCATE) cannot be made. That first open is made here, under the guard of the load,
// before any other thread can call the library.
std::string OpenZipAndMakeItsFirstOpen(const char* fileName, ZipLibrary& zip) {
    std::string problem = OpenZip(fileName, zip);
    if (!problem.empty())
        return problem;
    zip_error_t error;
    zip.errorInit(&error);
    if (zip_source_t* source = zip.sourceBufferCreate(nullptr, 0, 0, &error)) {
        if (zip_t* archive = zip.openFromSource(source, ZIP_CREATE | ZIP_TRUNCATE, &error))
            zip.discard(archive);  // and the source with it
        else
            zip.sourceFree(source);
    }
    zip.errorFini(&error);
    return problem;
}

}  // namespace

const LoadedLibrary<ZipLibrary>& LoadedZip() {
    return LoadedOnce(PF_ZIP_LIBRARY, OpenZipAndMakeItsFirstOpen);
}

}  // namespace pf
