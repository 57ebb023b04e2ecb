// STRAND_ASAN is defined when AddressSanitizer is on, under either compiler:
// the engine then tells it about every stack switch.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define STRAND_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STRAND_ASAN 1
#endif
#endif
