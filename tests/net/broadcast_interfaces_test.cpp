#include "net/broadcast_interfaces.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavelin::net {
namespace {

IpAddress Ip(const char* text) {
  const std::optional<IpAddress> address = ParseNumericAddress(text);
  if (!address) throw std::invalid_argument(std::string("not an address: ") + text);
  return *address;
}

// An Ethernet-like interface that is up, with a broadcast address; cases change one thing.
InterfaceNetwork Lan(unsigned index, const char* address) {
  InterfaceNetwork network;
  network.address = Ip(address);
  network.prefix_length = 24;
  network.index = index;
  network.up = true;
  network.has_broadcast = true;
  return network;
}

InterfaceNetwork Down(InterfaceNetwork network) {
  network.up = false;
  return network;
}

InterfaceNetwork Loopback(InterfaceNetwork network) {
  network.loopback = true;
  return network;
}

// The address keeps its broadcast address: a tunnel's /24 has one (and Windows gives every
// IPv4 address up to a /30 one), so only the link's kind can rule it out.
InterfaceNetwork PointToPoint(InterfaceNetwork network) {
  network.point_to_point = true;
  return network;
}

InterfaceNetwork NoBroadcast(InterfaceNetwork network) {
  network.has_broadcast = false;
  return network;
}

struct Case {
  const char* what;
  std::vector<InterfaceNetwork> networks;
  std::vector<unsigned> chosen;
};

TEST(BroadcastInterfaces, ChoosesEachInterfaceThatCanCarryABroadcastOnce) {
  const Case cases[] = {
      {"no interfaces", {}, {}},
      {"one LAN adapter", {Loopback(Lan(1, "127.0.0.1")), Lan(2, "192.168.1.5")}, {2}},
      {"LAN and a virtual machines' adapter, in list order",
       {Lan(3, "192.168.56.1"), Lan(2, "192.168.1.5")},
       {3, 2}},
      {"a full-tunnel VPN is point-to-point",
       {Lan(2, "192.168.1.5"), PointToPoint(Lan(7, "10.8.0.6"))},
       {2}},
      {"an adapter that is down", {Down(Lan(2, "192.168.1.5")), Lan(4, "172.17.0.1")}, {4}},
      {"a loopback that claims a broadcast address", {Loopback(Lan(1, "127.0.0.1"))}, {}},
      {"an address without a broadcast address", {NoBroadcast(Lan(5, "10.9.9.9"))}, {}},
      {"two addresses on one adapter",
       {Lan(2, "192.168.1.5"), Lan(2, "192.168.2.5"), Lan(3, "192.168.56.1")},
       {2, 3}},
      {"IPv6 addresses are not broadcast on",
       {Lan(2, "fd00::5"), Lan(2, "fe80::5"), Lan(3, "192.168.56.1")},
       {3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BroadcastInterfaces(c.networks), c.chosen) << c.what;
  }
}

// Offline is when nothing but the loopback could carry a datagram; a VPN's tunnel alone can.
TEST(BroadcastInterfaces, HasNetworkWhenAnInterfaceBesidesTheLoopbackIsUpWithIpv4) {
  const struct {
    const char* what;
    std::vector<InterfaceNetwork> networks;
    bool online;
  } cases[] = {
      {"no interfaces", {}, false},
      {"the loopback alone", {Loopback(Lan(1, "127.0.0.1"))}, false},
      {"the LAN adapter down", {Loopback(Lan(1, "127.0.0.1")), Down(Lan(2, "192.168.1.5"))}, false},
      {"the LAN adapter with IPv6 only", {Lan(2, "fe80::5")}, false},
      {"a LAN adapter", {Loopback(Lan(1, "127.0.0.1")), Lan(2, "192.168.1.5")}, true},
      {"a tunnel alone", {PointToPoint(NoBroadcast(Lan(7, "10.8.0.6")))}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasNetwork(c.networks), c.online) << c.what;
  }
}

}  // namespace
}  // namespace tavelin::net
