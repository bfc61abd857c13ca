// For tests: whether this build runs under a sanitizer.  Their runtimes map
// terabytes of address space and open descriptors of their own, so tests of
// those limits cannot hold under them.
#ifndef TORVATOOL_TESTING_SANITIZER_H_
#define TORVATOOL_TESTING_SANITIZER_H_

namespace torvatool::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif

}  // namespace torvatool::testing

#endif  // TORVATOOL_TESTING_SANITIZER_H_
