#pragma once
// A file's bytes mapped read-only into memory, so that a large file is read without a copy and
// without fresh memory. A part of the file that another program cuts off while it is mapped
// reads as zero bytes from then on, instead of ending the program; the mapping remembers that
// this happened, so that nothing made from those zeros is taken for the file's content.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "platform/files.h"

namespace pf {

// What tells one state of an open file from a later one: its size and modification time.
struct FileStamp {
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

// The file's stamp as it is now.
Result<FileStamp> StampOf(const RandomAccessFile& file);

class FileMapping {
  public:
    // The first `bytes` bytes of the file; nothing when the file system cannot map it (the
    // caller reads the file instead). `stamp` is the file's stamp from before any of it was
    // read: Changed compares with it.
    static std::unique_ptr<FileMapping> Map(const RandomAccessFile& file, size_t bytes,
                                            const FileStamp& stamp);
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    const char* data() const { return m_data; }
    size_t size() const { return m_size; }

    // A read of the mapping found a page the file no longer has, and got zeros in its place
    // (and for every page after it). Cheap: a flag the fault handler sets. The reads of other
    // threads count once those threads have been joined or otherwise synchronised with.
    bool Torn() const;
    // Torn, or the file's size or modification time is no longer the stamp it was mapped with
    // (written in place, cut within its last page, or cut and written again): the bytes read
    // need not be one state of the file. One system call.
    bool Changed() const;

  private:
    FileMapping(const char* data, size_t size, size_t mapped, int slot, int descriptor,
                const FileStamp& stamp)
        : m_data(data),
          m_size(size),
          m_mapped(mapped),
          m_slot(slot),
          m_descriptor(descriptor),
          m_stamp(stamp) {}
    const char* m_data;
    size_t m_size;
    size_t m_mapped;
    int m_slot;
    int m_descriptor;  // the file, kept open to look at its stamp
    FileStamp m_stamp;
};

}  // namespace pf
