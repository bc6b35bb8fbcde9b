/*
 * Builds a zip archive in memory through libzip and hands out its bytes. The EpubArchive
 * constructor opens an archive over a buffer source, Add queues entries that still point at the
 * caller's bytes, and Close makes libzip write the archive into the buffer, then reads it back in
 * pieces. The stop flag is watched in both halves of Close: by a cancel callback while libzip
 * writes, and by the loop that reads back.
 */
#include "book/epub_zip.h"

#include <algorithm>

namespace pf::book_detail {

CivilTime CivilTimeOf(int64_t seconds) {
    // Days since 1970 to a date of the proleptic Gregorian calendar (H. Hinnant's algorithm).
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division truncates towards zero, so a time before 1970 leaves a negative rest: -1 gives day
    // 0 and rest -1, which become day -1 and 86399.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Moves the day count's start to 1 March of year 0, so that a leap day ends its year. For
    // seconds = 0 this gives era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and mp 10, hence
    // day 1, month 1, year 369 + 1600 + 1 = 1970.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    CivilTime t{};
    t.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

void DosTimeOf(int64_t seconds, uint16_t& dosTime, uint16_t& dosDate) {
    CivilTime t = CivilTimeOf(seconds);
    // Seven bits hold the years since 1980, so a time outside them is moved to the nearest end
    // instead of wrapping into another date.
    if (t.year < 1980)
        t = {1980, 1, 1, 0, 0, 0};
    else if (t.year > 2107)
        t = {2107, 12, 31, 23, 59, 58};
    dosTime = static_cast<uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
    dosDate = static_cast<uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
}

EpubArchive::EpubArchive(const ZipLibrary& zip, uint16_t dosTime, uint16_t dosDate,
                         const std::atomic<bool>* stop)
    : m_zip(zip), m_dosTime(dosTime), m_dosDate(dosDate), m_stop(stop) {
    zip_error_t error;
    m_zip.errorInit(&error);
    m_output = m_zip.sourceBufferCreate(nullptr, 0, 0, &error);
    if (m_output != nullptr)
        m_archive = m_zip.openFromSource(m_output, ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The archive's bytes stay in the source after the archive is closed; a source that no
    // archive took is only ours.
    if (m_archive != nullptr)
        m_zip.sourceKeep(m_output);
    m_zip.errorFini(&error);
    if (m_archive != nullptr && m_stop != nullptr)
        m_zip.registerCancelCallback(m_archive, &EpubArchive::Cancel, nullptr, this);
}

// Discard drops an archive that was not closed without writing it; sourceFree then gives up our
// own reference to the buffer.
EpubArchive::~EpubArchive() {
    if (m_archive != nullptr)
        m_zip.discard(m_archive);
    if (m_output != nullptr)
        m_zip.sourceFree(m_output);
}

// A nonzero result makes libzip give up the close. m_stop is not tested here because the callback
// is registered only when there is one.
int EpubArchive::Cancel(zip_t*, void* self) {
    const auto* archive = static_cast<const EpubArchive*>(self);
    return archive->m_stop->load(std::memory_order_relaxed) ? 1 : 0;
}

bool EpubArchive::Add(std::string_view name, std::string_view bytes, Method method) {
    if (m_archive == nullptr)
        return false;
    zip_error_t error;
    m_zip.errorInit(&error);
    zip_source_t* source = m_zip.sourceBufferCreate(bytes.data(), bytes.size(), 0, &error);
    m_zip.errorFini(&error);
    if (source == nullptr)
        return false;
    // libzip wants a terminated string, which a string_view does not promise.
    const std::string entry(name);
    const zip_int64_t index = m_zip.fileAdd(m_archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // The archive owns the source only once fileAdd has taken it.
        m_zip.sourceFree(source);
        return false;
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // Level 6 is zlib's own default: a good size at a speed far above the reading's.
    const bool compressed = method == Method::Store
                                ? m_zip.setFileCompression(m_archive, at, ZIP_CM_STORE, 0) == 0
                                : m_zip.setFileCompression(m_archive, at, ZIP_CM_DEFLATE, 6) == 0;
    return compressed && m_zip.fileSetDostime(m_archive, at, m_dosTime, m_dosDate, 0) == 0;
}

EpubArchive::Closed EpubArchive::Close(const std::function<bool(std::string_view)>& write) {
    if (m_archive == nullptr)
        return Closed::Failed;
    const bool closed = m_zip.close(m_archive) == 0;
    if (!closed) {
        // A failed close leaves the archive open: it is discarded with this object.
        return m_stop != nullptr && m_stop->load() ? Closed::Stopped : Closed::Failed;
    }
    m_archive = nullptr;
    if (m_zip.sourceOpen(m_output) != 0)
        return Closed::Failed;
    std::string piece(size_t{1} << 20, '\0');
    Closed result = Closed::Done;
    for (;;) {
        // The cancel callback no longer runs once the archive is closed, so the flag is read
        // before each piece of at most 1 MiB.
        if (m_stop != nullptr && m_stop->load(std::memory_order_relaxed)) {
            result = Closed::Stopped;
            break;
        }
        const zip_int64_t got = m_zip.sourceRead(m_output, piece.data(), piece.size());
        if (got < 0) {
            result = Closed::Failed;
            break;
        }
        if (got == 0)
            break;
        if (!write(std::string_view(piece.data(), static_cast<size_t>(got)))) {
            result = Closed::Failed;
            break;
        }
    }
    m_zip.sourceClose(m_output);
    return result;
}

}  // namespace pf::book_detail
