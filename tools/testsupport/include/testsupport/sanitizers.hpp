#pragma once
// Whether this build runs under AddressSanitizer: its shadow memory,
// quarantine and checks make memory peaks and time ratios say nothing of
// the program's own, so the checks of those skip themselves there.

namespace lav::testsupport {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

}  // namespace lav::testsupport
