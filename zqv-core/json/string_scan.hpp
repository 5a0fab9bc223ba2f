#pragma once
// JSON string text sixteen bytes at a time where the processor has SSE2
// (every x86-64 one): which of them a writer must escape, and which end a
// reader's run of plain text. Without SSE2 callers keep to their eight-byte
// words.

#include <cstddef>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define ZQV_JSON_SCAN16 1
#endif

namespace zqv::json::scan {

#ifdef ZQV_JSON_SCAN16

inline constexpr std::ptrdiff_t block = 16;

// One bit per byte of the sixteen at `p`, lowest first: a control byte, a
// quote or a backslash.
inline unsigned escapes16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i control = _mm_set1_epi8(0x1F);
  const __m128i hits =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                   _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// The same and every byte from 0x80, which the reader checks as UTF-8.
inline unsigned stops16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return escapes16(p) | static_cast<unsigned>(_mm_movemask_epi8(v));
}

// Copies the sixteen bytes at `from` to `to`.
inline void copy16(char* to, const char* from) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
}

#endif

}  // namespace zqv::json::scan
