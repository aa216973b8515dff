#pragma once

// Conversions between our addresses and the socket layer's, the same for Winsock and POSIX.

#include <cstdint>
#include <string_view>

#include "net/socket_api.hpp"
#include "net/udp_socket.hpp"

namespace tavelin::net {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

int NativeFamily(Family family);
// An IPv4 or IPv6 socket address; the port is stored when `port` is given.
IpAddress ToIpAddress(const sockaddr* address, std::uint16_t* port);
// A destination from what IP_PKTINFO or IPV6_PKTINFO holds: the address's 4 or 16 bytes.
Destination ToDestination(Family family, const void* address, unsigned interface_index);
SocketAddress ToSocketAddress(const IpAddress& address, std::uint16_t port);
// All local addresses of the family.
SocketAddress AnyAddress(Family family, std::uint16_t port);
// A numeric address or a host name of the family; getaddrinfo's status, 0 when resolved.
int ResolveHost(std::string_view host, Family family, std::uint16_t port, SocketAddress& out);

}  // namespace tavelin::net
