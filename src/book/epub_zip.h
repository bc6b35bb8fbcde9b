#pragma once
// The EPUB's container: a zip archive made in memory by libzip, its entries in the order they
// are added, every one with the same time, so that the same entries give the same bytes.
// Internal to book/.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "book/book_libraries.h"

namespace pf::book_detail {

class EpubArchive {
  public:
    // dosTime and dosDate are the entries' time in the zip format's own form.
    EpubArchive(const ZipLibrary& zip, uint16_t dosTime, uint16_t dosDate,
                const std::atomic<bool>* stop);
    ~EpubArchive();
    EpubArchive(const EpubArchive&) = delete;
    EpubArchive& operator=(const EpubArchive&) = delete;

    // False when the archive could not be begun.
    bool ok() const { return m_archive != nullptr; }

    enum class Method { Store, Deflate };
    // Adds an entry; its bytes are read when the archive is closed and must live until then.
    bool Add(std::string_view name, std::string_view bytes, Method method);

    enum class Closed { Done, Failed, Stopped };
    // Writes the archive and hands its bytes to write in pieces (false from it: a failure).
    Closed Close(const std::function<bool(std::string_view)>& write);

  private:
    static int Cancel(zip_t*, void* self);

    const ZipLibrary& m_zip;
    const uint16_t m_dosTime;
    const uint16_t m_dosDate;
    const std::atomic<bool>* m_stop;
    zip_source_t* m_output = nullptr;
    zip_t* m_archive = nullptr;
};

// The zip format's time and date (two-second steps, 1980 to 2107) of a time in seconds since
// 1970, read as UTC, so that no machine's time zone changes the bytes.
void DosTimeOf(int64_t seconds, uint16_t& dosTime, uint16_t& dosDate);

// Year, month (1-12), day, hour, minute, second of a time in seconds since 1970, UTC.
struct CivilTime {
    int64_t year;
    int month, day, hour, minute, second;
};
CivilTime CivilTimeOf(int64_t seconds);

}  // namespace pf::book_detail
