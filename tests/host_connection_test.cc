// BaseSystem::yrconnection over a real boost::signals2 signal: blocking,
// unblocking, disconnecting, swapping, and what destroying it leaves behind.

#include <gtest/gtest.h>

#include <boost/signals2/signal.hpp>
#include <memory>

#include "host/yrconnection.h"

namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  // A connection object for a new slot that counts its calls in `calls`.
  // GCC's address sanitizer build reports the empty group key that connect()
  // compares as maybe uninitialized (inside Boost); it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  std::unique_ptr<BaseSystem::yrconnection> Connect(int& calls) {
    return std::make_unique<BaseSystem::yrconnection>(m_signal.connect([&calls] { ++calls; }));
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  boost::signals2::signal<void()> m_signal;
};

TEST_F(ConnectionTest, ForwardsBlockUnblockAndDisconnectToTheSlot) {
  int calls = 0;
  auto connection = Connect(calls);
  EXPECT_TRUE(connection->IsConnected());
  EXPECT_FALSE(connection->Blocked());
  m_signal();
  EXPECT_EQ(calls, 1);

  connection->Block(true);
  EXPECT_TRUE(connection->Blocked());
  connection->Block(true);  // blocking twice needs one unblock
  m_signal();
  EXPECT_EQ(calls, 1);

  connection->Unblock();
  EXPECT_FALSE(connection->Blocked());
  m_signal();
  EXPECT_EQ(calls, 2);

  connection->Block(true);
  connection->Block(false);
  EXPECT_FALSE(connection->Blocked());
  m_signal();
  EXPECT_EQ(calls, 3);

  connection->Disconnect();
  EXPECT_FALSE(connection->IsConnected());
  EXPECT_EQ(m_signal.num_slots(), 0u);
  m_signal();
  EXPECT_EQ(calls, 3);
}

TEST_F(ConnectionTest, DestroyingTheObjectKeepsTheSlotConnectedAndDropsItsBlock) {
  int calls = 0;
  kesh::IDestroy* owned = Connect(calls).release();
  static_cast<BaseSystem::yrconnection*>(owned)->Block(true);
  delete owned;  // the client's way of letting go

  EXPECT_EQ(m_signal.num_slots(), 1u);
  m_signal();
  EXPECT_EQ(calls, 1);
}

TEST_F(ConnectionTest, SwapExchangesConnectionsAndTheirBlocks) {
  int firstCalls = 0;
  int secondCalls = 0;
  auto first = Connect(firstCalls);
  auto second = Connect(secondCalls);
  first->Block(true);

  first->Swap(second.get());
  EXPECT_FALSE(first->Blocked());
  EXPECT_TRUE(second->Blocked());
  m_signal();
  EXPECT_EQ(firstCalls, 0);
  EXPECT_EQ(secondCalls, 1);

  // `first` now controls the second slot, `second` the first one.
  second->Unblock();
  first->Disconnect();
  m_signal();
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(secondCalls, 1);
  EXPECT_TRUE(second->IsConnected());
}

class COtherConnection : public kesh::signalling::IConnection {
 public:
  void Disconnect() override {}
  bool IsConnected() override { return false; }
  void Block(bool) override {}
  void Unblock() override {}
  bool Blocked() override { return true; }
  void Swap(const IConnection*) override {}
};

TEST_F(ConnectionTest, SwapWithItselfNullOrAnotherKindDoesNothing) {
  int calls = 0;
  auto connection = Connect(calls);
  COtherConnection other;
  connection->Swap(&other);
  connection->Swap(nullptr);
  connection->Swap(connection.get());
  EXPECT_TRUE(connection->IsConnected());
  EXPECT_FALSE(connection->Blocked());
  m_signal();
  EXPECT_EQ(calls, 1);
}

TEST_F(ConnectionTest, IsAnIBaseWithItsClassName) {
  int calls = 0;
  auto connection = Connect(calls);
  kesh::signalling::IConnection* view = connection.get();
  auto* base = dynamic_cast<kesh::IBase*>(view);
  ASSERT_NE(base, nullptr);
  EXPECT_STREQ(base->GetClsName(), "BaseSystem::yrconnection");
}

}  // namespace
