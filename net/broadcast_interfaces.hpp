#pragma once

// The limited broadcast leaves a machine by one interface only, the one its routing picks: with
// a VPN, a virtual machine's or a container's adapter holding the default route, that is often
// not the LAN. So a copy goes out on every interface that can carry a broadcast, by itself.

#include <span>
#include <vector>

#include "net/udp_socket.hpp"

namespace tavelin::net {

// The indexes of the interfaces that a copy is broadcast on, each once, in the order of the
// list: IPv4, up, neither loopback nor point-to-point, with a broadcast address.
std::vector<unsigned> BroadcastInterfaces(std::span<const InterfaceNetwork> networks);

// False when no interface but the loopback is up with an IPv4 address: the machine is offline
// (no adapter yet at logon, its Wi-Fi gone), and a broadcast has nowhere to go.
bool HasNetwork(std::span<const InterfaceNetwork> networks);

}  // namespace tavelin::net
