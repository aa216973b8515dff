/*
 * Picks broadcast targets from a list of interface addresses and tells whether a non-loopback IPv4
 * network is up, keeping no state.
 */
#include "net/broadcast_interfaces.hpp"

#include <algorithm>

namespace tavelin::net {

std::vector<unsigned> BroadcastInterfaces(std::span<const InterfaceNetwork> networks) {
  std::vector<unsigned> indexes;
  for (const InterfaceNetwork& network : networks) {
    // Tested per entry: an interface's IPv6 entry is skipped, its IPv4 one can still qualify.
    if (network.address.family != Family::kIPv4 || !network.up || network.loopback ||
        network.point_to_point || !network.has_broadcast) {
      continue;
    }
    // An interface with several addresses gets the copy once.
    if (std::find(indexes.begin(), indexes.end(), network.index) == indexes.end()) {
      indexes.push_back(network.index);
    }
  }
  return indexes;
}

bool HasNetwork(std::span<const InterfaceNetwork> networks) {
  // Looser than BroadcastInterfaces: a lone point-to-point IPv4 tunnel counts here, yet yields no
  // index there.
  return std::any_of(networks.begin(), networks.end(), [](const InterfaceNetwork& network) {
    return network.address.family == Family::kIPv4 && network.up && !network.loopback;
  });
}

}  // namespace tavelin::net
