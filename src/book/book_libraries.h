#pragma once
// The XML and zip libraries of the book reader, opened at the first look inside a book: a run
// that reads no book does not load them, nor the compression and crypto libraries they need.
// Their headers still give the types, so a changed prototype fails the build.

#include <expat.h>
#include <zip.h>

#include <string>

namespace pf {

// The functions of expat that the reader calls.
struct ExpatLibrary {
    decltype(&::XML_ParserCreate) parserCreate = nullptr;
    decltype(&::XML_ParserCreateNS) parserCreateNS = nullptr;
    decltype(&::XML_ParserFree) parserFree = nullptr;
    decltype(&::XML_SetUserData) setUserData = nullptr;
    decltype(&::XML_SetElementHandler) setElementHandler = nullptr;
    decltype(&::XML_SetCharacterDataHandler) setCharacterDataHandler = nullptr;
    decltype(&::XML_SetUnknownEncodingHandler) setUnknownEncodingHandler = nullptr;
    decltype(&::XML_SetEntityDeclHandler) setEntityDeclHandler = nullptr;
    decltype(&::XML_GetBuffer) getBuffer = nullptr;
    decltype(&::XML_ParseBuffer) parseBuffer = nullptr;
    decltype(&::XML_StopParser) stopParser = nullptr;
    decltype(&::XML_GetErrorCode) getErrorCode = nullptr;
    decltype(&::XML_GetCurrentLineNumber) getCurrentLineNumber = nullptr;
    decltype(&::XML_GetCurrentByteIndex) getCurrentByteIndex = nullptr;
};

// The functions of libzip that the reader and the EPUB writer call.
struct ZipLibrary {
    decltype(&::zip_error_init) errorInit = nullptr;
    decltype(&::zip_error_fini) errorFini = nullptr;
    decltype(&::zip_source_buffer_create) sourceBufferCreate = nullptr;
    decltype(&::zip_source_free) sourceFree = nullptr;
    decltype(&::zip_open_from_source) openFromSource = nullptr;
    decltype(&::zip_discard) discard = nullptr;
    decltype(&::zip_get_num_entries) getNumEntries = nullptr;
    decltype(&::zip_get_name) getName = nullptr;
    decltype(&::zip_fopen_index) fopenIndex = nullptr;
    decltype(&::zip_fread) fread = nullptr;
    decltype(&::zip_fclose) fclose = nullptr;
    // For writing an EPUB.
    decltype(&::zip_source_keep) sourceKeep = nullptr;
    decltype(&::zip_source_open) sourceOpen = nullptr;
    decltype(&::zip_source_read) sourceRead = nullptr;
    decltype(&::zip_source_close) sourceClose = nullptr;
    decltype(&::zip_file_add) fileAdd = nullptr;
    decltype(&::zip_set_file_compression) setFileCompression = nullptr;
    decltype(&::zip_file_set_dostime) fileSetDostime = nullptr;
    decltype(&::zip_register_cancel_callback_with_state) registerCancelCallback = nullptr;
    decltype(&::zip_close) close = nullptr;
};

template <class Functions>
struct LoadedLibrary {
    Functions functions;
    // Empty when every function is bound; else the message for the user.
    std::string problem;
};

// Each is opened once, at its first call, and stays open for the rest of the run.
const LoadedLibrary<ExpatLibrary>& LoadedExpat();
const LoadedLibrary<ZipLibrary>& LoadedZip();

// Open a library of the given file name the same way; the message when it cannot be.
std::string OpenExpat(const char* fileName, ExpatLibrary& functions);
std::string OpenZip(const char* fileName, ZipLibrary& functions);

}  // namespace pf
