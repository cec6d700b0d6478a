#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The first byte in [p, end) equal to a or b; end when there is none.
inline const char *findEither(const char *p, const char *end, char a, char b)
{
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)));
        if (mask)
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    for (; p < end; ++p)
        if (*p == a || *p == b)
            return p;
    return end;
}

// Finds the delimiters and line feeds of a read one after the other: each
// 64-byte window is compared once and its matches kept as bits, so a run of
// short lines costs one vector pass over the bytes instead of a fresh scan
// from every line's first byte.
class SpecialByteScanner
{
public:
    SpecialByteScanner(const char *end, char delimiter) : m_end(end), m_delimiter(delimiter) { }

    // The first delimiter or line feed at or after p (p within the read);
    // the end of the read when there is none.
    const char *next(const char *p)
    {
#if defined(__SSE2__)
        while (true) {
            if (m_base && p >= m_base && p < m_base + Window) {
                const std::uint64_t left = m_mask & (~std::uint64_t(0) << (p - m_base));
                if (left)
                    return m_base + __builtin_ctzll(left);
                p = m_base + Window;
            }
            if (m_end - p < Window) {
                m_base = nullptr;
                return findEither(p, m_end, m_delimiter, '\n');
            }
            load(p);
        }
#else
        return findEither(p, m_end, m_delimiter, '\n');
#endif
    }

private:
    static constexpr int Window = 64;

#if defined(__SSE2__)
    void load(const char *p)
    {
        const __m128i vd = _mm_set1_epi8(m_delimiter);
        const __m128i vl = _mm_set1_epi8('\n');
        std::uint64_t mask = 0;
        for (int i = 0; i < Window; i += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            const unsigned bits = unsigned(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, vd), _mm_cmpeq_epi8(chunk, vl))));
            mask |= std::uint64_t(bits) << i;
        }
        m_base = p;
        m_mask = mask;
    }
#endif

    const char *const m_end;
    const char m_delimiter;
    const char *m_base = nullptr; // the window compared last, null when none
    std::uint64_t m_mask = 0;
};

// How many bytes in [p, end) equal c.
inline std::size_t countByte(const char *p, const char *end, char c)
{
    std::size_t count = 0;
#if defined(__SSE2__)
    const __m128i vc = _mm_set1_epi8(c);
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        // Each match takes one from a byte counter; the counters are summed
        // before they can wrap.
        __m128i acc = zero;
        for (int k = 0; k < 255 && end - p >= 16; ++k, p += 16)
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), vc));
        const __m128i sums = _mm_sad_epu8(acc, zero);
        count += std::size_t(_mm_cvtsi128_si32(sums)) + std::size_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; p < end; ++p)
        count += *p == c;
    return count;
}

// The last byte in [begin, end) equal to a or b; null when there is none.
inline const char *findLastEither(const char *begin, const char *end, char a, char b)
{
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    while (end - begin >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(end - 16));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)));
        if (mask)
            return end - 16 + (31 - __builtin_clz(unsigned(mask)));
        end -= 16;
    }
#endif
    while (end > begin) {
        --end;
        if (*end == a || *end == b)
            return end;
    }
    return nullptr;
}
