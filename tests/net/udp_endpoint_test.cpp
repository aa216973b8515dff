#include "net/udp_endpoint.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/udp_socket.hpp"
#include "sync/error.hpp"

namespace tavelin {
namespace {

using namespace std::chrono_literals;
using net::Family;
using net::UdpSocket;

constexpr auto kPatience = 10s;  // generous: machines are shared and slow under sanitizers
// Loopback's own broadcast address: a broadcast that never leaves this machine.
constexpr const char* kLoopbackBroadcast = "127.255.255.255";
constexpr const char* kBindError =
    "Socket konnte nicht gebunden werden. Adresse und Port werden bereits verwendet.";

// Stands in for the window's message queue: counts wake-ups, lets the test's main thread
// sleep until the next one.
class TestWaker : public MainThreadWaker {
 public:
  void WakeMainThread() override {
    std::lock_guard lock(mutex_);
    ++wakes_;
    woken_.notify_all();
  }
  int wakes() {
    std::lock_guard lock(mutex_);
    return wakes_;
  }
  void WaitForWake(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, timeout, [&] { return wakes_ != seen_; });
    seen_ = wakes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  int wakes_ = 0;
  int seen_ = 0;
};

std::string Bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
  return bytes;
}

class UdpEndpointTest : public testing::Test {
 protected:
  void SetUp() override { port_ = ActivateOnFreePort(endpoint_); }

  // A port that is free for IPv4 and IPv6 alike, found by asking the system for one; another
  // program may take it in between, so try a few.
  static std::uint16_t ActivateOnFreePort(UdpEndpoint& endpoint) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::uint16_t port = 0;
      {
        auto probe = UdpSocket::Open(Family::kIPv4);
        if (!probe->Bind(0)) continue;
        port = probe->LocalPort();
      }
      if (port == kSyncPort) continue;
      try {
        endpoint.Activate(port);
        return port;
      } catch (const ECouldNotBindSocket&) {
      }
    }
    throw std::runtime_error("no free port");
  }

  // The test's main loop: runs hand-offs until the condition holds or patience runs out.
  template <typename Condition>
  bool PumpUntil(Condition done, std::chrono::milliseconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      waker_.WaitForWake(50ms);
      endpoint_.RunPendingHandoffs();
    }
    return true;
  }

  bool PumpUntilReceived(std::size_t count) {
    return PumpUntil([&] { return received_.size() >= count; });
  }

  // Nothing more arrives for a while (only used where the correct outcome is silence).
  void PumpFor(std::chrono::milliseconds duration) {
    PumpUntil([] { return false; }, duration);
  }

  // A broadcast, as every peer sends, on loopback only: its subnet's broadcast address.
  void Send(const std::string& payload, const char* to = kLoopbackBroadcast) {
    sender(to[0] == ':' ? Family::kIPv6 : Family::kIPv4).SendTo(payload, to, port_);
  }

  UdpSocket& sender(Family family) {
    auto& socket = family == Family::kIPv4 ? sender_v4_ : sender_v6_;
    if (!socket) {
      socket = UdpSocket::Open(family);
      if (!socket || !socket->Bind(0)) throw std::runtime_error("no sender socket");
      if (family == Family::kIPv4) socket->EnableBroadcast();
    }
    return *socket;
  }

  TestWaker waker_;
  std::vector<std::string> received_;
  std::function<void(std::string_view)> on_datagram_ = [this](std::string_view payload) {
    received_.emplace_back(payload);
  };
  UdpEndpoint endpoint_{waker_, [this](std::string_view payload) { on_datagram_(payload); }};
  std::uint16_t port_ = 0;
  std::unique_ptr<UdpSocket> sender_v4_;
  std::unique_ptr<UdpSocket> sender_v6_;
};

TEST_F(UdpEndpointTest, DeliversEmptyOneByteAndFullBufferDatagramsExactly) {
  ASSERT_TRUE(endpoint_.active());
  const std::vector<std::string> sent = {"", "x", Bytes(kReceiveBufferSize), "after"};
  for (const std::string& payload : sent) Send(payload);
  ASSERT_TRUE(PumpUntilReceived(sent.size()));
  EXPECT_EQ(received_, sent);
}

TEST_F(UdpEndpointTest, DropsOverlongDatagramWholeAndDeliversTheNext) {
  Send(Bytes(kReceiveBufferSize + 1));
  Send("next");
  Send(Bytes(60000));
  Send(Bytes(kReceiveBufferSize));
  ASSERT_TRUE(PumpUntilReceived(2));
  PumpFor(200ms);
  EXPECT_EQ(received_, (std::vector<std::string>{"next", Bytes(kReceiveBufferSize)}));
}

TEST_F(UdpEndpointTest, SecondActivationOnTheSamePortFailsWithTheBindText) {
  TestWaker other_waker;
  UdpEndpoint second(other_waker, [](std::string_view) {});
  try {
    second.Activate(port_);
    FAIL() << "second activation succeeded";
  } catch (const ECouldNotBindSocket& error) {
    EXPECT_STREQ(error.what(), kBindError);
  }
  EXPECT_FALSE(second.active());
  // The first endpoint is undisturbed.
  Send("still here");
  ASSERT_TRUE(PumpUntilReceived(1));
  EXPECT_EQ(received_.front(), "still here");
}

TEST_F(UdpEndpointTest, FailedActivationClosesWhatItHadBound) {
  endpoint_.Deactivate();
  auto blocker = UdpSocket::Open(Family::kIPv6);
  if (!blocker) GTEST_SKIP() << "no IPv6 on this system";
  ASSERT_TRUE(blocker->Bind(port_));
  // IPv4 binds, IPv6 does not: the IPv4 socket must be closed again.
  EXPECT_THROW(endpoint_.Activate(port_), ECouldNotBindSocket);
  EXPECT_FALSE(endpoint_.active());
  blocker.reset();
  auto v4 = UdpSocket::Open(Family::kIPv4);
  EXPECT_TRUE(v4->Bind(port_)) << "the IPv4 port was left bound";
  v4.reset();
  endpoint_.Activate(port_);
  EXPECT_TRUE(endpoint_.active());
}

TEST_F(UdpEndpointTest, ActivatesAgainAfterDeactivation) {
  endpoint_.Deactivate();
  EXPECT_FALSE(endpoint_.active());
  endpoint_.Activate(port_);
  Send("again");
  ASSERT_TRUE(PumpUntilReceived(1));
  EXPECT_EQ(received_.front(), "again");
}

// Each of these comes back as an ICMP port-unreachable, which Windows would report to the next
// receive on the socket as a reset connection.
TEST_F(UdpEndpointTest, SendingToAClosedPortDoesNotDisturbReceiving) {
  std::uint16_t closed_port = 0;
  {
    auto socket = UdpSocket::Open(Family::kIPv4);
    ASSERT_TRUE(socket->Bind(0));
    closed_port = socket->LocalPort();
  }
  for (int i = 0; i < 3; ++i) endpoint_.Broadcast("nobody home", closed_port, "127.0.0.1");
  std::this_thread::sleep_for(50ms);
  Send("after");
  ASSERT_TRUE(PumpUntilReceived(1));
  EXPECT_EQ(received_, (std::vector<std::string>{"after"}));
  endpoint_.Broadcast("again", port_, kLoopbackBroadcast);
  ASSERT_TRUE(PumpUntilReceived(2));
}

TEST_F(UdpEndpointTest, FailingHandlerDoesNotStopDelivery) {
  on_datagram_ = [this](std::string_view payload) {
    received_.emplace_back(payload);
    if (payload == "std") throw EConvertError("kein gültiger Integerwert");
    if (payload == "other") throw 42;
  };
  Send("std");
  Send("other");
  Send("fine");
  ASSERT_TRUE(PumpUntilReceived(3));
  EXPECT_EQ(received_, (std::vector<std::string>{"std", "other", "fine"}));
}

// No peer sends anything but a broadcast; a datagram sent to this machine's own address may
// come from beyond a router, and nothing over IPv6 is a broadcast.
TEST_F(UdpEndpointTest, DropsUnicastOverIpv4AndEverythingOverIpv6) {
  Send("unicast", "127.0.0.1");
  bool ipv6 = false;
  auto probe = UdpSocket::Open(Family::kIPv6);
  if (probe && probe->Bind(0)) {
    try {
      Send("over six", "::1");
      ipv6 = true;
    } catch (const ESocketError&) {
      // no IPv6 loopback
    }
  }
  Send("broadcast");
  ASSERT_TRUE(PumpUntilReceived(1));
  PumpFor(300ms);
  EXPECT_EQ(received_, (std::vector<std::string>{"broadcast"})) << "IPv6 tried: " << ipv6;
}

TEST_F(UdpEndpointTest, ListenerWaitsUntilTheHandlerHasReturned) {
  std::vector<std::string> seen_after_pause;
  int wakes_during_handler = -1;
  on_datagram_ = [&](std::string_view payload) {
    received_.emplace_back(payload);
    if (received_.size() != 1) return;
    const int wakes_before = waker_.wakes();
    // While this handler runs, the next datagram is already waiting in the socket.
    Send("second");
    std::this_thread::sleep_for(300ms);
    wakes_during_handler = waker_.wakes() - wakes_before;
    // The payload is read in place: it must not have been overwritten meanwhile.
    seen_after_pause.emplace_back(payload);
  };
  Send("first");
  ASSERT_TRUE(PumpUntilReceived(2));
  EXPECT_EQ(wakes_during_handler, 0);
  EXPECT_EQ(seen_after_pause, (std::vector<std::string>{"first"}));
  EXPECT_EQ(received_, (std::vector<std::string>{"first", "second"}));
}

// A flood waits in the socket, not in memory of ours, and each hand-off gives the main thread
// back to its message loop: one call runs one datagram per listener. All arrive, in order.
TEST_F(UdpEndpointTest, QueuedDatagramsArriveOneHandOffAtATimeInOrder) {
  constexpr int kQueued = 100;
  const std::vector<std::string> odd = {Bytes(kReceiveBufferSize + 1), "", "boom"};
  on_datagram_ = [&](std::string_view payload) {
    received_.emplace_back(payload);
    if (payload == "first") {
      for (int i = 0; i < kQueued; ++i) Send(std::to_string(i));
      for (const std::string& datagram : odd) Send(datagram);
      Send("last");
    }
    if (payload == "boom") throw EConvertError("kein gültiger Integerwert");
  };
  Send("first");
  waker_.WaitForWake(kPatience);
  endpoint_.RunPendingHandoffs();
  EXPECT_EQ(received_.size(), 1u);
  ASSERT_TRUE(PumpUntilReceived(1 + kQueued + 3));
  std::vector<std::string> expected = {"first"};
  for (int i = 0; i < kQueued; ++i) expected.push_back(std::to_string(i));
  expected.insert(expected.end(), {"", "boom", "last"});
  EXPECT_EQ(received_, expected);
}

TEST_F(UdpEndpointTest, NestedMessageLoopDoesNotRunTheSameDatagramTwice) {
  on_datagram_ = [this](std::string_view payload) {
    received_.emplace_back(payload);
    if (payload == "outer") {
      // An error box inside a handler runs a message loop of its own.
      for (int i = 0; i < 5; ++i) endpoint_.RunPendingHandoffs();
    }
  };
  Send("outer");
  Send("later");
  ASSERT_TRUE(PumpUntilReceived(2));
  PumpFor(100ms);
  EXPECT_EQ(received_, (std::vector<std::string>{"outer", "later"}));
}

TEST_F(UdpEndpointTest, HandlerMayDeactivateTheEndpoint) {
  on_datagram_ = [this](std::string_view payload) {
    Send("late");  // already queued when the deactivation begins: never handled
    endpoint_.Deactivate();
    received_.emplace_back(payload);  // the payload stays readable after the deactivation
  };
  Send("quit");
  ASSERT_TRUE(PumpUntilReceived(1));
  PumpFor(100ms);
  EXPECT_EQ(received_, (std::vector<std::string>{"quit"}));
  EXPECT_FALSE(endpoint_.active());
}

// Deactivation must come back while datagrams keep arriving and while a listener waits for a
// hand-off that the main thread will never run any more.
TEST_F(UdpEndpointTest, DeactivationDuringFloodReturns) {
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    auto socket = UdpSocket::Open(Family::kIPv4);
    if (!socket->Bind(0)) return;
    socket->EnableBroadcast();
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (int i = 0; i < 2'000'000 && flooding && std::chrono::steady_clock::now() < end; ++i) {
      try {
        socket->SendTo(std::string(100, 'f'), kLoopbackBroadcast, port_);
      } catch (const ESocketError&) {
        // the receive queue may be full; keep going
      }
    }
  });
  const bool some_arrived = PumpUntilReceived(50);
  auto deactivation = std::async(std::launch::async, [&] { endpoint_.Deactivate(); });
  const bool returned = deactivation.wait_for(kPatience) == std::future_status::ready;
  flooding = false;
  flood.join();
  if (!returned) {
    ADD_FAILURE() << "Deactivate did not return";
    std::_Exit(1);  // the hung listeners cannot be joined
  }
  EXPECT_TRUE(some_arrived);
  EXPECT_FALSE(endpoint_.active());
}

// Whatever fails in a listener (an allocation while the interface list is read, a lock) costs
// the datagram, not the listener or the program.
TEST(UdpEndpointListenerTest, ErrorInTheListenerDropsOnlyThatDatagram) {
  TestWaker waker;
  std::vector<std::string> received;
  std::atomic<int> reads{0};
  UdpEndpoint endpoint(
      waker, [&](std::string_view payload) { received.emplace_back(payload); },
      [&]() -> std::optional<std::vector<net::InterfaceNetwork>> {
        if (reads++ == 0) throw std::bad_alloc();
        return net::ReadInterfaceNetworks();
      });
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
    auto probe = UdpSocket::Open(Family::kIPv4);
    if (!probe->Bind(0)) continue;
    const std::uint16_t candidate = probe->LocalPort();
    probe.reset();
    try {
      endpoint.Activate(candidate);
      port = candidate;
    } catch (const ECouldNotBindSocket&) {
    }
  }
  ASSERT_NE(port, 0);
  auto sender = UdpSocket::Open(Family::kIPv4);
  ASSERT_TRUE(sender->Bind(0));
  sender->EnableBroadcast();
  sender->SendTo(std::string("lost"), kLoopbackBroadcast, port);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (reads == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  sender->SendTo(std::string("kept"), kLoopbackBroadcast, port);
  while (received.empty() && std::chrono::steady_clock::now() < deadline) {
    waker.WaitForWake(50ms);
    endpoint.RunPendingHandoffs();
  }
  EXPECT_EQ(received, (std::vector<std::string>{"kept"}));
}

TEST_F(UdpEndpointTest, BroadcastLeavesFromTheBoundPort) {
  auto receiver = UdpSocket::Open(Family::kIPv4);
  ASSERT_TRUE(receiver->Bind(0));
  // Loopback only in tests: the limited broadcast address is for the network namespaces.
  endpoint_.Broadcast("hallo", receiver->LocalPort(), " 127.0.0.1 ");
  std::array<char, 64> buffer{};
  const net::ReceiveResult result = receiver->Receive(buffer);
  ASSERT_EQ(result.kind, net::ReceiveResult::Kind::kDatagram);
  EXPECT_EQ(std::string(buffer.data(), result.size), "hallo");
  EXPECT_EQ(result.source_port, port_);
}

TEST_F(UdpEndpointTest, EndpointHearsItsOwnDatagram) {
  endpoint_.Broadcast("own", port_, kLoopbackBroadcast);
  ASSERT_TRUE(PumpUntilReceived(1));
  EXPECT_EQ(received_.front(), "own");
}

TEST_F(UdpEndpointTest, BroadcastErrorsCarryTheirTexts) {
  try {
    endpoint_.Broadcast(std::string(70000, 'x'), port_, "127.0.0.1");
    FAIL() << "an oversized datagram was sent";
  } catch (const EPackageTooBig& error) {
    EXPECT_STREQ(error.what(), "Package zu groß.");
  }
  try {
    // An IPv6 destination for the IPv4 socket that sends. (Port 0 is no failure everywhere:
    // Wine 10 accepts it and drops the datagram.)
    endpoint_.Broadcast("x", port_, "::1");
    FAIL() << "an IPv6 datagram was sent from the IPv4 socket";
  } catch (const ESocketError& error) {
    EXPECT_STREQ(error.ClassName(), "ESocketError");
    EXPECT_GT(std::string(error.what()).size(), 3u);
  }
  // The endpoint goes on as before.
  endpoint_.Broadcast("ok", port_, kLoopbackBroadcast);
  ASSERT_TRUE(PumpUntilReceived(1));
  EXPECT_EQ(received_.front(), "ok");
}

}  // namespace
}  // namespace tavelin
