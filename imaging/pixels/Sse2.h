// Whether the SSE2 paths beside the plain loops are compiled. x86-64 always has SSE2; anything
// newer would need a check at run time, so nothing newer is used. Elsewhere the plain loops
// serve alone.
#pragma once

#if (defined(__SSE2__) && defined(__x86_64__)) || defined(_M_X64)
#define KOVREL_SSE2 1
#include <emmintrin.h>
#else
#define KOVREL_SSE2 0
#endif
