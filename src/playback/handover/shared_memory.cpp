/*
 * Creates, checks and maps the memory that two processes share, and makes the eventfds they signal
 * on. One side sizes and seals a memfd, and the other can check its seals and size before mapping
 * it. A failed creation or mapping throws with errno, while the check answers false.
 */
#include "playback/handover/shared_memory.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace kestro::handover {

namespace {

constexpr int SIZE_SEALS = F_SEAL_SHRINK | F_SEAL_GROW;

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

UniqueFd make_sealed_memfd(const char* name, std::size_t size) {
  UniqueFd fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) fail("memfd_create");
  // Must precede the seals, since F_SEAL_GROW would refuse to enlarge the empty file.
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) fail("ftruncate of a memfd");
  if (::fcntl(fd.get(), F_ADD_SEALS, SIZE_SEALS | F_SEAL_SEAL) != 0) fail("sealing a memfd");
  return fd;
}

UniqueFd make_eventfd() {
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

bool is_sealed_of_size(int fd, std::size_t size) {
  const int seals = ::fcntl(fd, F_GET_SEALS);
  // Compares just the two size seals, so further seals such as F_SEAL_SEAL do not matter.
  if (seals < 0 || (seals & SIZE_SEALS) != SIZE_SEALS) return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::size_t>(st.st_size) == size;
}

Mapping::Mapping(int fd, std::size_t size, bool writable) : size_(size) {
  const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* data = ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) fail("mmap");
  data_ = data;
}

Mapping::~Mapping() {
  // Null after a move or default construction, when there is nothing to unmap.
  if (data_ != nullptr) ::munmap(data_, size_);
}

Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  // Without this test a self-move would unmap the region and keep its stale address.
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace kestro::handover
