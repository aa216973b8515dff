/*
 * Translates between IpAddress, which keeps address bytes in network order, and the sockaddr
 * structures of the system calls. Address bytes are copied unchanged in both directions; only
 * ports are swapped between host and network order. ResolveHost tries the text as a numeric
 * address first and asks the resolver only when that fails, then passes either result through
 * ToSocketAddress.
 */
#include "net/socket_address.hpp"

#include <cstring>
#include <string>

namespace tavelin::net {

int NativeFamily(Family family) {
  return family == Family::kIPv4 ? AF_INET : AF_INET6;
}

IpAddress ToIpAddress(const sockaddr* address, std::uint16_t* port) {
  // A family other than the two below leaves this default, IPv4 with zero bytes, and does not
  // touch *port.
  IpAddress result;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    result.family = Family::kIPv4;
    std::memcpy(result.bytes.data(), &v4->sin_addr, 4);
    if (port != nullptr) *port = ntohs(v4->sin_port);
  } else if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    result.family = Family::kIPv6;
    std::memcpy(result.bytes.data(), &v6->sin6_addr, 16);
    if (port != nullptr) *port = ntohs(v6->sin6_port);
  }
  return result;
}

Destination ToDestination(Family family, const void* address, unsigned interface_index) {
  Destination destination{IpAddress{family, {}}, interface_index};
  std::memcpy(destination.address.bytes.data(), address, family == Family::kIPv4 ? 4 : 16);
  return destination;
}

SocketAddress ToSocketAddress(const IpAddress& address, std::uint16_t port) {
  SocketAddress result;
  if (address.family == Family::kIPv4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    std::memcpy(&v4->sin_addr, address.bytes.data(), 4);
    // The length is that of the family's own structure, not of the larger storage; bind and sendto
    // receive it.
    result.length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    std::memcpy(&v6->sin6_addr, address.bytes.data(), 16);
    result.length = sizeof *v6;
  }
  return result;
}

SocketAddress AnyAddress(Family family, std::uint16_t port) {
  // 0.0.0.0 and :: are all zero bytes.
  return ToSocketAddress(IpAddress{family, {}}, port);
}

std::optional<IpAddress> ParseNumericAddress(std::string_view text) {
  // inet_pton needs a terminating null, which a string_view does not guarantee.
  const std::string copy(text);
  IpAddress address;
  if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
    address.family = Family::kIPv4;
    return address;
  }
  if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
    address.family = Family::kIPv6;
    return address;
  }
  return std::nullopt;
}

int ResolveHost(std::string_view host, Family family, std::uint16_t port, SocketAddress& out) {
  // Numeric text keeps its own family whatever `family` says: "::1" with kIPv4 still yields an
  // IPv6 address.
  if (const std::optional<IpAddress> numeric = ParseNumericAddress(host)) {
    out = ToSocketAddress(*numeric, port);
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = NativeFamily(family);
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string name(host);
  if (const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &found); status != 0) {
    return status;
  }
  // Only the first result is used, copied before the list is freed. No service was given to
  // getaddrinfo, so the port is set here.
  out = ToSocketAddress(ToIpAddress(found->ai_addr, nullptr), port);
  ::freeaddrinfo(found);
  return 0;
}

}  // namespace tavelin::net
