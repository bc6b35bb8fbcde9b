#pragma once
// A file's bytes mapped read-only into memory, so that a large file is read without a copy and
// without fresh memory. A part of the file that another program cuts off while it is mapped
// reads as zero bytes from then on, instead of ending the program.

#include <cstddef>
#include <memory>

#include "platform/files.h"

namespace pf {

class FileMapping {
  public:
    // The first `bytes` bytes of the file; nothing when the file system cannot map it (the
    // caller reads the file instead).
    static std::unique_ptr<FileMapping> Map(const RandomAccessFile& file, size_t bytes);
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    const char* data() const { return m_data; }
    size_t size() const { return m_size; }

  private:
    FileMapping(const char* data, size_t size, size_t mapped, int slot)
        : m_data(data), m_size(size), m_mapped(mapped), m_slot(slot) {}
    const char* m_data;
    size_t m_size;
    size_t m_mapped;
    int m_slot;
};

}  // namespace pf
