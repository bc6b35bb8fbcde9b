#pragma once
// SHA-1 (FIPS 180-4), for the name-based identifier of a book that has none of its own: not
// for security. Internal to book/.

#include <array>
#include <cstdint>
#include <string_view>

namespace pf::book_detail {

class Sha1 {
  public:
    void Add(std::string_view bytes);
    std::array<uint8_t, 20> Digest();

  private:
    void Block(const uint8_t* block);
    std::array<uint32_t, 5> m_h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::array<uint8_t, 64> m_pending{};
    size_t m_pendingBytes = 0;
    uint64_t m_total = 0;
};

}  // namespace pf::book_detail
