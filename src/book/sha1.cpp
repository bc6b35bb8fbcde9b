/*
 * Computes SHA-1 over data that arrives in pieces of any size. Add passes whole 64-byte blocks to
 * Block, which folds them into m_h, and keeps the remainder in m_pending for the next call. Digest
 * pads through the same Add, which changes the state, so it is called once, after the last data.
 */
#include "book/sha1.h"

#include <algorithm>
#include <cstring>

namespace pf::book_detail {

namespace {

// n must lie between 1 and 31: with 0 the right shift would be by 32, which is undefined for a
// 32-bit value.
uint32_t Rotate(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

}  // namespace

void Sha1::Block(const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
               uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
    for (int i = 16; i < 80; ++i)
        w[i] = Rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4];
    auto round = [&](uint32_t f, uint32_t k, uint32_t wi) {
        const uint32_t t = Rotate(a, 5) + f + e + k + wi;
        e = d;
        d = c;
        c = Rotate(b, 30);
        b = a;
        a = t;
    };
    for (int i = 0; i < 20; ++i)
        round((b & c) | (~b & d), 0x5A827999, w[i]);
    for (int i = 20; i < 40; ++i)
        round(b ^ c ^ d, 0x6ED9EBA1, w[i]);
    for (int i = 40; i < 60; ++i)
        round((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[i]);
    for (int i = 60; i < 80; ++i)
        round(b ^ c ^ d, 0xCA62C1D6, w[i]);
    m_h[0] += a;
    m_h[1] += b;
    m_h[2] += c;
    m_h[3] += d;
    m_h[4] += e;
}

void Sha1::Add(std::string_view bytes) {
    m_total += bytes.size();
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    if (m_pendingBytes > 0) {
        const size_t take = std::min(n, 64 - m_pendingBytes);
        std::memcpy(m_pending.data() + m_pendingBytes, p, take);
        m_pendingBytes += take;
        p += take;
        n -= take;
        // Without this return the code below would set m_pendingBytes to 0 and lose the bytes just
        // stored.
        if (m_pendingBytes < 64)
            return;
        Block(m_pending.data());
        m_pendingBytes = 0;
    }
    for (; n >= 64; p += 64, n -= 64)
        Block(p);
    std::memcpy(m_pending.data(), p, n);
    m_pendingBytes = n;
}

std::array<uint8_t, 20> Sha1::Digest() {
    // Taken before the padding, since Add counts those bytes in m_total as well.
    const uint64_t bits = m_total * 8;
    const uint8_t one = 0x80;
    Add(std::string_view(reinterpret_cast<const char*>(&one), 1));
    const uint8_t zero = 0;
    // Leaves just the 8 bytes of the length. After "abc", 0x80 makes 4 pending bytes and 52 zeros
    // make 56; after 60 bytes the zeros first fill that block, then run to 56 in the next.
    while (m_pendingBytes != 56)
        Add(std::string_view(reinterpret_cast<const char*>(&zero), 1));
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Add(std::string_view(reinterpret_cast<const char*>(length), 8));
    std::array<uint8_t, 20> digest{};
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k)
            digest[4 * i + k] = static_cast<uint8_t>(m_h[i] >> (24 - 8 * k));
    return digest;
}

}  // namespace pf::book_detail
