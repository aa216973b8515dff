#include "net/sender_filter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/broadcast_interfaces.hpp"

namespace tavelin::net {
namespace {

IpAddress Ip(const std::string& text) {
  const std::optional<IpAddress> address = ParseNumericAddress(text);
  if (!address) throw std::invalid_argument("not an address: " + text);
  return *address;
}

enum class Kind { kLan, kLoopback, kTunnel };

struct Entry {
  const char* address;
  unsigned prefix;
  unsigned index = 2;
  Kind kind = Kind::kLan;
};

// Each entry up; an IPv4 LAN address has a broadcast address unless its network is too small.
std::vector<InterfaceNetwork> Networks(std::initializer_list<Entry> entries) {
  std::vector<InterfaceNetwork> networks;
  for (const Entry& entry : entries) {
    InterfaceNetwork network{Ip(entry.address), entry.prefix, entry.index};
    network.up = true;
    network.loopback = entry.kind == Kind::kLoopback;
    network.point_to_point = entry.kind == Kind::kTunnel;
    network.has_broadcast =
        entry.kind == Kind::kLan && network.address.family == Family::kIPv4 && entry.prefix <= 30;
    networks.push_back(network);
  }
  return networks;
}

// A typical machine: loopback (1), one LAN with IPv4 and IPv6 (2), a point-to-point tunnel
// address (3), a second adapter (4), a /31 link (5), a VPN's tunnel with a /24 (6).
const std::vector<InterfaceNetwork> kMachine = Networks({
    {"127.0.0.1", 8, 1, Kind::kLoopback},
    {"192.168.10.17", 24, 2},
    {"10.8.0.6", 32, 3, Kind::kTunnel},
    {"172.20.5.9", 20, 4},
    {"10.9.9.0", 31, 5},
    {"10.7.0.2", 24, 6, Kind::kTunnel},
    {"::1", 128, 1, Kind::kLoopback},
    {"fe80::1c2:3ff:fe44:5566", 64, 2},
    {"2001:db8:aa:1::17", 64, 2},
    {"fd00:1:2:3::9", 56, 2},
});

struct DestinationCase {
  const char* what;
  std::optional<Destination> destination;
  bool broadcast;
};

Destination To(const char* address, unsigned interface_index) {
  return Destination{Ip(address), interface_index};
}

TEST(SentAsBroadcast, OnlyTheLimitedAndTheArrivingSubnetsBroadcastCount) {
  const DestinationCase cases[] = {
      {"limited broadcast", To("255.255.255.255", 2), true},
      {"limited broadcast on an interface not listed", To("255.255.255.255", 9), true},
      {"subnet broadcast of the arriving interface", To("192.168.10.255", 2), true},
      {"a /20's subnet broadcast", To("172.20.15.255", 4), true},
      {"loopback's subnet broadcast", To("127.255.255.255", 1), true},
      {"another interface's subnet broadcast", To("172.20.15.255", 2), false},
      {"another subnet's broadcast", To("192.168.11.255", 2), false},
      {"the broadcast of a wider subnet", To("192.168.255.255", 2), false},
      {"own unicast address", To("192.168.10.17", 2), false},
      {"another unicast address in the subnet", To("192.168.10.5", 2), false},
      {"the subnet's network address", To("192.168.10.0", 2), false},
      {"a tunnel's /32 address", To("10.8.0.6", 3), false},
      {"a /31 has no broadcast address", To("10.9.9.1", 5), false},
      {"multicast", To("224.0.0.1", 2), false},
      {"IPv6 unicast", To("2001:db8:aa:1::17", 2), false},
      {"IPv6 link-local", To("fe80::1c2:3ff:fe44:5566", 2), false},
      {"IPv6 all-nodes multicast", To("ff02::1", 2), false},
      {"IPv4-mapped limited broadcast", To("::ffff:255.255.255.255", 2), false},
      {"no destination information", std::nullopt, false},
  };
  for (const DestinationCase& c : cases) {
    EXPECT_EQ(SentAsBroadcast(c.destination, kMachine), c.broadcast) << c.what;
  }
}

TEST(SentAsBroadcast, WithoutTheListOnlyTheLimitedBroadcast) {
  EXPECT_TRUE(SentAsBroadcast(To("255.255.255.255", 2), {}));
  EXPECT_FALSE(SentAsBroadcast(To("192.168.10.255", 2), {}));
  EXPECT_FALSE(SentAsBroadcast(To("127.255.255.255", 1), {}));
}

struct Case {
  const char* source;
  unsigned arrived_on;  // the interface's index in kMachine
  bool accepted;
};

class IsLocalSenderTest : public testing::TestWithParam<Case> {};

TEST_P(IsLocalSenderTest, OnMachineWithLanAndTunnel) {
  EXPECT_EQ(IsLocalSender(Ip(GetParam().source), GetParam().arrived_on, kMachine),
            GetParam().accepted)
      << GetParam().source << " on interface " << GetParam().arrived_on;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsLocalSenderTest,
    testing::Values(
        // This machine: whatever comes over loopback, and its own address on the LAN.
        Case{"127.0.0.1", 1, true}, Case{"127.45.6.7", 1, true}, Case{"::1", 1, true},
        Case{"192.168.10.17", 1, true}, Case{"192.168.10.17", 2, true},
        // A loopback source on any other interface is made up.
        Case{"127.0.0.1", 2, false}, Case{"::1", 2, false},
        // IPv4 subnets of the arriving interface: inside, on both edges, just outside.
        Case{"192.168.10.1", 2, true}, Case{"192.168.10.0", 2, true},
        Case{"192.168.10.255", 2, true}, Case{"192.168.11.1", 2, false},
        Case{"192.168.9.255", 2, false},
        // A /20 splits the third byte.
        Case{"172.20.0.1", 4, true}, Case{"172.20.15.254", 4, true}, Case{"172.20.16.1", 4, false},
        // Another interface's subnet is not the one it arrived on.
        Case{"172.20.0.1", 2, false}, Case{"192.168.10.1", 4, false},
        // Nothing through a tunnel: not its own address or subnet, not a link-local or a LAN
        // source that its far end wrote in.
        Case{"10.8.0.6", 3, false}, Case{"10.8.0.5", 3, false}, Case{"10.7.0.9", 6, false},
        Case{"169.254.9.9", 3, false}, Case{"169.254.9.9", 6, false},
        Case{"192.168.10.99", 6, false}, Case{"fe80::abcd", 6, false},
        Case{"::ffff:169.254.7.7", 6, false},
        // Nor over a /31 link, which has no broadcast, nor an interface not in the list.
        Case{"10.9.9.1", 5, false}, Case{"192.168.10.1", 9, false}, Case{"169.254.1.2", 9, false},
        // IPv4 link-local on an interface that carries broadcasts (what Windows takes when DHCP
        // fails).
        Case{"169.254.1.2", 2, true}, Case{"169.254.255.254", 4, true},
        Case{"169.253.1.2", 2, false}, Case{"169.255.1.2", 2, false},
        Case{"::ffff:169.254.7.7", 2, true},
        // Far away.
        Case{"8.8.8.8", 2, false}, Case{"0.0.0.0", 2, false}, Case{"255.255.255.255", 2, false},
        // IPv6: link-local, on-link prefixes of the arriving interface, nothing else.
        Case{"fe80::abcd", 2, true}, Case{"febf::1", 2, true}, Case{"fec0::1", 2, false},
        Case{"2001:db8:aa:1::99", 2, true}, Case{"2001:db8:aa:1:ffff:ffff:ffff:ffff", 2, true},
        Case{"2001:db8:aa:2::17", 2, false}, Case{"fd00:1:2:ff::1", 2, true},
        Case{"fd00:1:2:100::1", 2, false}, Case{"2606:4700::1111", 2, false}, Case{"::", 2, false},
        Case{"2001:db8:aa:1::99", 4, false},
        // An IPv4 address seen through an IPv6 socket is judged as IPv4.
        Case{"::ffff:192.168.10.99", 2, true}, Case{"::ffff:8.8.8.8", 2, false},
        Case{"::ffff:127.0.0.1", 1, true}, Case{"::ffff:192.168.10.99", 6, false},
        // The same bits in the other family do not count.
        Case{"::c0a8:a01", 2, false}));

// An empty list knows no interface: neither loopback nor one that carries broadcasts.
TEST(IsLocalSender, NoInterfacesAcceptsNoSource) {
  EXPECT_FALSE(IsLocalSender(Ip("127.0.0.1"), 1, {}));
  EXPECT_FALSE(IsLocalSender(Ip("::1"), 1, {}));
  EXPECT_FALSE(IsLocalSender(Ip("fe80::1"), 2, {}));
  EXPECT_FALSE(IsLocalSender(Ip("169.254.3.4"), 2, {}));
  EXPECT_FALSE(IsLocalSender(Ip("192.168.10.1"), 2, {}));
}

// The interfaces a copy goes out on and those a copy is taken from are one list: an adapter
// leaves it as it goes down or turns out to be a tunnel, for both.
TEST(IsLocalSender, OnlyOnTheInterfacesACopyGoesOutOn) {
  std::vector<InterfaceNetwork> networks = Networks({{"192.168.10.17", 24, 2}});
  ASSERT_EQ(BroadcastInterfaces(networks), std::vector<unsigned>{2});
  EXPECT_TRUE(IsLocalSender(Ip("192.168.10.5"), 2, networks));
  networks[0].up = false;
  EXPECT_FALSE(IsLocalSender(Ip("192.168.10.5"), 2, networks));
  networks[0].up = true;
  networks[0].point_to_point = true;
  EXPECT_FALSE(IsLocalSender(Ip("192.168.10.5"), 2, networks));
  EXPECT_FALSE(IsLocalSender(Ip("169.254.3.4"), 2, networks));
}

TEST(IsLocalSender, PrefixZeroDoesNotOpenTheWholeInternet) {
  const auto networks = Networks({{"100.64.0.1", 0}, {"2001:db8::1", 0}});
  EXPECT_TRUE(IsLocalSender(Ip("100.64.0.1"), 2, networks));
  EXPECT_FALSE(IsLocalSender(Ip("8.8.8.8"), 2, networks));
  EXPECT_TRUE(IsLocalSender(Ip("2001:db8::1"), 2, networks));
  EXPECT_FALSE(IsLocalSender(Ip("2606:4700::1111"), 2, networks));
}

// The cache: a fake interface list and a fake clock count how often the list is read.
class SenderFilterTest : public testing::Test {
 protected:
  SenderFilter filter_{[this] {
                         ++reads_;
                         return networks_;
                       },
                       [this] { return now_; }, std::chrono::seconds(3)};
  std::optional<std::vector<InterfaceNetwork>> networks_ =
      Networks({{"192.168.10.17", 24},
                {"127.0.0.1", 8, 1, Kind::kLoopback},
                {"10.7.0.2", 24, 6, Kind::kTunnel}});
  SenderFilter::Clock::time_point now_{};
  int reads_ = 0;
  const std::optional<Destination> kBroadcast = To("255.255.255.255", 2);
};

// Both walls: a broadcast from a local sender only.
TEST_F(SenderFilterTest, AcceptsOnlyABroadcastFromALocalSender) {
  const struct {
    const char* source;
    std::optional<Destination> destination;
    bool accepted;
  } cases[] = {
      {"192.168.10.6", kBroadcast, true},
      {"192.168.10.6", To("192.168.10.255", 2), true},
      {"127.0.0.1", To("127.255.255.255", 1), true},
      {"169.254.9.9", kBroadcast, true},
      // Out of a VPN's tunnel, whatever the source claims.
      {"169.254.9.9", To("255.255.255.255", 6), false},
      {"192.168.10.6", To("255.255.255.255", 6), false},
      {"10.7.0.1", To("10.7.0.255", 6), false},
      {"192.168.10.6", To("192.168.10.17", 2), false},  // unicast from a neighbour
      {"127.0.0.1", To("127.0.0.1", 1), false},
      {"169.254.9.9", To("192.168.10.17", 2), false},
      {"8.8.4.4", kBroadcast, false},  // a broadcast from afar cannot be: dropped
      {"fe80::9", To("fe80::1", 2), false},
      {"192.168.10.6", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_.Accept(Ip(c.source), c.destination), c.accepted) << c.source;
  }
}

// Known or not, a flood is answered from the list as long as it is fresh.
TEST_F(SenderFilterTest, FreshListIsReadOnceForAFlood) {
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(filter_.Accept(Ip("192.168.10.6"), kBroadcast));
    EXPECT_FALSE(filter_.Accept(Ip("8.8.4.4"), kBroadcast));
  }
  EXPECT_EQ(reads_, 1);
}

// Read again on the first datagram after the list has aged, whatever its sender, so an address
// that went away stops being accepted, and one that came is found.
TEST_F(SenderFilterTest, AgedListIsReadAgainOnTheNextDatagram) {
  EXPECT_TRUE(filter_.Accept(Ip("192.168.10.5"), kBroadcast));
  networks_ = Networks({{"10.0.1.1", 24}});  // the LAN address went, a VPN came up
  now_ += std::chrono::milliseconds(2999);
  EXPECT_TRUE(filter_.Accept(Ip("192.168.10.5"), kBroadcast));
  EXPECT_FALSE(filter_.Accept(Ip("10.0.1.2"), kBroadcast));
  EXPECT_EQ(reads_, 1);
  now_ += std::chrono::milliseconds(1);
  EXPECT_FALSE(filter_.Accept(Ip("192.168.10.5"), kBroadcast));
  EXPECT_TRUE(filter_.Accept(Ip("10.0.1.2"), kBroadcast));
  EXPECT_EQ(reads_, 2);
  // Idle time costs nothing: no read until the next datagram.
  now_ += std::chrono::hours(1);
  EXPECT_EQ(reads_, 2);
  EXPECT_TRUE(filter_.Accept(Ip("10.0.1.2"), kBroadcast));
  EXPECT_EQ(reads_, 3);
}

// Without the list nothing tells near from far; dropping everything would stop sync without a
// sign, so a limited broadcast is accepted from every sender, until the list can be read again.
// A subnet's broadcast cannot be told without it.
TEST_F(SenderFilterTest, UnreadableListAcceptsALimitedBroadcastFromEverySender) {
  networks_ = std::nullopt;
  EXPECT_TRUE(filter_.Accept(Ip("192.168.10.5"), kBroadcast));
  EXPECT_TRUE(filter_.Accept(Ip("8.8.8.8"), kBroadcast));
  EXPECT_FALSE(filter_.Accept(Ip("192.168.10.5"), To("192.168.10.255", 2)));
  EXPECT_FALSE(filter_.Accept(Ip("192.168.10.5"), To("192.168.10.17", 2)));
  EXPECT_FALSE(filter_.Accept(Ip("192.168.10.5"), std::nullopt));
  networks_ = Networks({{"192.168.10.17", 24}});
  now_ += std::chrono::seconds(3);
  EXPECT_FALSE(filter_.Accept(Ip("8.8.8.8"), kBroadcast));
  EXPECT_TRUE(filter_.Accept(Ip("192.168.10.5"), kBroadcast));
}

// A broadcast takes the list when it is younger than it asks for, else reads it at once, and the
// filter goes on with that reading.
TEST_F(SenderFilterTest, BroadcastReadsTheListWhenOlderThanItAsksAndTheFilterKeepsIt) {
  EXPECT_TRUE(filter_.Accept(Ip("192.168.10.5"), kBroadcast));
  networks_ = Networks({{"10.0.1.1", 24}});
  now_ += std::chrono::milliseconds(999);
  EXPECT_EQ(filter_.Networks(std::chrono::seconds(1))->front().address, Ip("192.168.10.17"));
  EXPECT_EQ(reads_, 1);
  now_ += std::chrono::milliseconds(1);
  const auto read = filter_.Networks(std::chrono::seconds(1));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->front().address, Ip("10.0.1.1"));
  EXPECT_EQ(reads_, 2);
  EXPECT_TRUE(filter_.Accept(Ip("10.0.1.2"), kBroadcast));
  EXPECT_FALSE(filter_.Accept(Ip("192.168.10.5"), kBroadcast));
  EXPECT_EQ(reads_, 2);
}

TEST(ReadInterfaceNetworks, ListsLoopback) {
  const std::optional<std::vector<InterfaceNetwork>> networks = ReadInterfaceNetworks();
  ASSERT_TRUE(networks.has_value());
  bool loopback = false;
  for (const InterfaceNetwork& network : *networks) {
    if (network.address == Ip("127.0.0.1")) {
      loopback = true;
      EXPECT_EQ(network.prefix_length, 8u);
      // What the broadcast's choice of interfaces reads.
      EXPECT_TRUE(network.up);
      EXPECT_TRUE(network.loopback);
      EXPECT_NE(network.index, 0u);
    }
  }
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace tavelin::net
