#pragma once
// Shared memory between the window's process and a player: a memfd of a fixed size, sealed so
// that neither side can grow or shrink it (a player that shrank it would make the window's reads
// of the mapping fault), and its mapping, unmapped by its owner.

#include <cstddef>

#include "playback/handover/unique_fd.h"

namespace kestro::handover {

// A new memfd of `size` bytes, zero-filled, sealed against resizing and further seals. Throws
// std::system_error when the kernel refuses.
UniqueFd make_sealed_memfd(const char* name, std::size_t size);

// A new eventfd, non-blocking and closed on exec: how one side tells the other that something
// came. Throws std::system_error when the kernel refuses.
UniqueFd make_eventfd();

// Whether `fd` is a memfd of exactly `size` bytes sealed against shrinking and growing: what a
// side checks before it maps memory it did not make.
bool is_sealed_of_size(int fd, std::size_t size);

class Mapping {
 public:
  Mapping() = default;
  // Maps `size` bytes of `fd` shared; throws std::system_error when it cannot.
  Mapping(int fd, std::size_t size, bool writable);
  ~Mapping();
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  void* data() const { return data_; }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kestro::handover
