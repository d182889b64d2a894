#pragma once
// A small linear congruential generator for tests that make many texts from a fixed seed: the same
// texts on every machine and every run, unlike the standard distributions.

#include <cstdint>
#include <string>
#include <vector>

namespace kestro::testing {

class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}

  // The next value, 24 bits (the low bits of an LCG are the weak ones).
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }

  // Up to `max_tokens` tokens, each drawn from `tokens`, one after another.
  std::string text(const std::vector<std::string>& tokens, std::uint32_t max_tokens) {
    std::string out;
    for (std::uint32_t n = next() % (max_tokens + 1); n > 0; --n) {
      out += tokens[next() % tokens.size()];
    }
    return out;
  }

 private:
  std::uint32_t state_;
};

}  // namespace kestro::testing
