// A token is alive exactly while its owner exists, wherever it was copied in the meantime: a
// callback posted by a worker for an object destroyed since must see it dead.
#include "core/lifetime.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace kestro {
namespace {

TEST(Lifetime, TokensDieWithTheirOwnerOnly) {
  auto owner = std::make_unique<Lifetime>();
  const Lifetime other;
  const LifetimeToken token = owner->token();
  LifetimeToken carried;
  EXPECT_FALSE(carried.alive()) << "a token of no owner";
  std::thread([&] { carried = token; }).join();  // handed on by a worker, as the loads do
  EXPECT_TRUE(token.alive());
  EXPECT_TRUE(carried.alive());

  owner.reset();
  EXPECT_FALSE(token.alive());
  EXPECT_FALSE(carried.alive());
  EXPECT_TRUE(other.token().alive()) << "another owner's tokens live on";
}

}  // namespace
}  // namespace kestro
