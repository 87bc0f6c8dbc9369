#pragma once

// KAVRA_ADDRESS_SANITIZER is defined when the build runs under AddressSanitizer (GCC or clang), and
// the poisoning interface is then at hand: the translator's own allocators poison what they free.
#if defined(__SANITIZE_ADDRESS__)
#define KAVRA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVRA_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef KAVRA_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif
