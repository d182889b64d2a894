// The memory a player writes its pictures and sound into cannot be resized by it: a shrunk memfd
// would make the window's reads of its mapping fault.
#include "playback/handover/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestro::handover {
namespace {

constexpr std::size_t SIZE = 1 << 16;

TEST(SharedMemory, SealedMemfdCannotBeResizedOrUnsealed) {
  const UniqueFd fd = make_sealed_memfd("test", SIZE);
  ASSERT_TRUE(fd);
  EXPECT_TRUE(is_sealed_of_size(fd.get(), SIZE));
  EXPECT_FALSE(is_sealed_of_size(fd.get(), SIZE + 1));
  for (const off_t size : {off_t{0}, off_t{SIZE / 2}, off_t{SIZE * 2}}) {
    SCOPED_TRACE(size);
    errno = 0;
    EXPECT_NE(::ftruncate(fd.get(), size), 0);
    EXPECT_EQ(errno, EPERM);
  }
  EXPECT_NE(::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_WRITE), 0);
  EXPECT_EQ(errno, EPERM);
}

TEST(SharedMemory, UnsealedOrOtherFilesAreNotTaken) {
  const int plain = ::memfd_create("plain", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_GE(plain, 0);
  ASSERT_EQ(::ftruncate(plain, SIZE), 0);
  EXPECT_FALSE(is_sealed_of_size(plain, SIZE));  // a player could shrink it under the window
  ASSERT_EQ(::fcntl(plain, F_ADD_SEALS, F_SEAL_SHRINK), 0);
  EXPECT_FALSE(is_sealed_of_size(plain, SIZE));  // growing alone is harmless but not the contract
  ::close(plain);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(is_sealed_of_size(null, 0));
  ::close(null);
}

TEST(SharedMemory, BothMappingsSeeTheSameBytes) {
  const UniqueFd fd = make_sealed_memfd("test", SIZE);
  const Mapping writer(fd.get(), SIZE, true);
  const Mapping reader(fd.get(), SIZE, false);
  std::memcpy(static_cast<char*>(writer.data()) + SIZE - 5, "frame", 5);
  EXPECT_EQ(std::memcmp(static_cast<const char*>(reader.data()) + SIZE - 5, "frame", 5), 0);
  EXPECT_EQ(static_cast<const char*>(reader.data())[0], 0);  // zero-filled
}

TEST(SharedMemory, MovedMappingAndFdHaveOneOwner) {
  UniqueFd fd = make_sealed_memfd("test", SIZE);
  const int raw = fd.get();
  UniqueFd moved = std::move(fd);
  EXPECT_FALSE(fd);
  EXPECT_EQ(moved.get(), raw);
  Mapping first(moved.get(), SIZE, false);
  Mapping second = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  moved.reset();
  EXPECT_LT(::fcntl(raw, F_GETFD), 0);  // closed once, by its one owner
}

}  // namespace
}  // namespace kestro::handover
