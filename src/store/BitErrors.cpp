#include "BitErrors.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define MIREL_WIDE_POPCOUNT 1
#endif

namespace korvane::mirel::alignment {

namespace {

// Built twice, with and without the population-count instruction. Not under
// ThreadSanitizer: the chooser runs while the library is being relocated,
// before the sanitizer's runtime is up, and its instrumented entry crashes
// any program that loads the library after another one.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("popcnt", "default")))
#endif
long long
ScalarErrors(std::uint64_t const* a, std::uint64_t const* b, long long count) {
  long long errors = 0;
  for (long long i = 0; i < count; ++i) errors += __builtin_popcountll(a[i] ^ b[i]);
  return errors;
}

#ifdef MIREL_WIDE_POPCOUNT
// Eight words at a time with AVX-512's population count; the last few words
// through a mask.
__attribute__((target("avx512f,avx512vpopcntdq"))) long long WideErrors(std::uint64_t const* a,
                                                                        std::uint64_t const* b,
                                                                        long long count) {
  __m512i sum = _mm512_setzero_si512();
  long long i = 0;
  for (; i + 8 <= count; i += 8) {
    __m512i const x = _mm512_loadu_si512(a + i);
    __m512i const y = _mm512_loadu_si512(b + i);
    sum = _mm512_add_epi64(sum, _mm512_popcnt_epi64(_mm512_xor_si512(x, y)));
  }
  if (i < count) {
    __mmask8 const mask = static_cast<__mmask8>((1u << (count - i)) - 1);
    __m512i const x = _mm512_maskz_loadu_epi64(mask, a + i);
    __m512i const y = _mm512_maskz_loadu_epi64(mask, b + i);
    sum = _mm512_add_epi64(sum, _mm512_popcnt_epi64(_mm512_xor_si512(x, y)));
  }
  alignas(64) long long lanes[8];
  _mm512_store_si512(lanes, sum);
  long long errors = 0;
  for (long long lane : lanes) errors += lane;
  return errors;
}

bool HasWidePopcount() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
}
#endif

}  // namespace

long long BitErrorsOver(std::uint64_t const* a, std::uint64_t const* b, long long offset,
                        long long first, long long end) {
  if (end <= first) return 0;
  std::uint64_t const* x = a + first;
  std::uint64_t const* y = b + (first - offset);
#ifdef MIREL_WIDE_POPCOUNT
  static bool const wide = HasWidePopcount();
  if (wide) return WideErrors(x, y, end - first);
#endif
  return ScalarErrors(x, y, end - first);
}

}  // namespace korvane::mirel::alignment
