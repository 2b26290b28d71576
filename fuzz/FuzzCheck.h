#pragma once
// The fuzzers' one way to report a broken promise: a trap, which libFuzzer reports like a crash
// and keeps the input of. Header-only; any fuzzer of fuzz/.
namespace hearthwall::fuzzing {

inline void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace hearthwall::fuzzing
