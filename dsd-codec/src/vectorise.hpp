#pragma once

// The hot sample loops are plain loops over bytes and words that the compiler
// vectorises. On x86-64, where the baseline offers only SSE2, each such loop gets a
// second copy built for AVX2, which the loader picks when the CPU has it. Templates
// can't be cloned, so a loop is a template marked DSD_CODEC_INLINE called from a
// plain function marked DSD_CODEC_VECTORISED.
#if defined(__x86_64__) && defined(__OPTIMIZE__)
#define DSD_CODEC_VECTORISED __attribute__((target_clones("avx2", "default")))
#else
#define DSD_CODEC_VECTORISED
#endif
#define DSD_CODEC_INLINE [[gnu::always_inline]] inline
