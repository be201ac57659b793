// Reading a fuzz input as a stream of small fields. Past the end every read
// yields zeros, so a target never has to check lengths.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// An invariant of the code under test; a failure is a finding like a crash.
#define FUZZ_CHECK(cond)                                                          \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

  bool Empty() const { return p_ == end_; }
  std::size_t Remaining() const { return static_cast<std::size_t>(end_ - p_); }

  std::uint8_t U8() { return p_ < end_ ? *p_++ : 0; }
  // Each read is its own statement: the order of the bytes must not depend
  // on the compiler, or an input found with one would replay differently.
  std::uint16_t U16() {
    const std::uint16_t lo = U8();
    return static_cast<std::uint16_t>(lo | U8() << 8);
  }
  std::uint32_t U32() {
    const std::uint32_t lo = U16();
    return lo | static_cast<std::uint32_t>(U16()) << 16;
  }
  bool Bit() { return (U8() & 1) != 0; }

  // Copies up to n bytes; returns how many there were.
  std::size_t Take(void* out, std::size_t n) {
    n = std::min(n, Remaining());
    if (n) std::memcpy(out, p_, n);
    p_ += n;
    return n;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};
