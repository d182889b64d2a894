// A player's use as the reaper reads it, and the limits it is held to.

#include "playback/player_usage.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestro {
namespace {

TEST(PlayerUsage, ReadsResidentMemoryAndThreads) {
  const auto usage = parse_status(
      "Name:\tkestro-tv-player\nVmPeak:\t  999 kB\nVmRSS:\t  2048 kB\n"
      "Threads:\t7\n");
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->resident, 2048U * 1024);
  EXPECT_EQ(usage->threads, 7);
  EXPECT_FALSE(parse_status("Name:\tzombie\nThreads:\t1\n")) << "no VmRSS: nothing to judge";
  EXPECT_FALSE(parse_status("VmRSS:\tlots kB\nThreads:\t1\n"));
  EXPECT_FALSE(past_limits({PLAYER_RESIDENT_LIMIT, PLAYER_THREAD_LIMIT}));
  EXPECT_TRUE(past_limits({PLAYER_RESIDENT_LIMIT + 4096, 1}));
  EXPECT_TRUE(past_limits({0, PLAYER_THREAD_LIMIT + 1}));
  const auto own = read_usage(::getpid());
  ASSERT_TRUE(own);
  EXPECT_GT(own->resident, 0U);
  EXPECT_GE(own->threads, 1);
}

}  // namespace
}  // namespace kestro
