#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "net/udp_socket.hpp"
#include "sync/error.hpp"

namespace tavelin::net {
namespace {

std::string ErrorText(int error) {
  char buffer[256];
  // GNU strerror_r: returns the text, which need not be in the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

int NativeFamily(Family family) {
  return family == Family::kIPv4 ? AF_INET : AF_INET6;
}

IpAddress ToIpAddress(const sockaddr* address, std::uint16_t* port) {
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

unsigned PrefixLength(const sockaddr* netmask, Family family) {
  const unsigned all = family == Family::kIPv4 ? 32 : 128;
  if (netmask == nullptr) return all;
  const IpAddress mask = ToIpAddress(netmask, nullptr);
  unsigned bits = 0;
  for (std::uint8_t byte : mask.bytes) bits += static_cast<unsigned>(std::popcount(byte));
  return bits;
}

// One recvfrom with the given flags on top of MSG_TRUNC, which returns the datagram's real
// length, so a cut one can be told apart.
ReceiveResult ReceiveWith(int fd, std::span<char> buffer, int flags) {
  ReceiveResult result;
  sockaddr_storage from{};
  socklen_t from_length = sizeof from;
  ssize_t received;
  do {
    from_length = sizeof from;
    received = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC | flags,
                          reinterpret_cast<sockaddr*>(&from), &from_length);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      result.kind = ReceiveResult::Kind::kNone;
      return result;
    }
    result.kind = ReceiveResult::Kind::kFailed;
    result.error = errno;
    return result;
  }
  if (static_cast<std::size_t>(received) > buffer.size()) {
    result.kind = ReceiveResult::Kind::kTooLong;
    return result;
  }
  result.kind = ReceiveResult::Kind::kDatagram;
  result.size = static_cast<std::size_t>(received);
  result.source = ToIpAddress(reinterpret_cast<const sockaddr*>(&from), &result.source_port);
  return result;
}

}  // namespace

SocketLayer::SocketLayer() = default;
SocketLayer::~SocketLayer() = default;

struct UdpSocket::State {
  int fd = -1;
  Family family = Family::kIPv4;
};

UdpSocket::UdpSocket(std::unique_ptr<State> state) : state_(std::move(state)) {}

UdpSocket::~UdpSocket() {
  ::close(state_->fd);
}

std::unique_ptr<UdpSocket> UdpSocket::Open(Family family) {
  const int fd = ::socket(NativeFamily(family), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    if (errno == EAFNOSUPPORT) return nullptr;
    throw ESocketError(ErrorText(errno));
  }
  return std::unique_ptr<UdpSocket>(new UdpSocket(std::make_unique<State>(State{fd, family})));
}

bool UdpSocket::Bind(std::uint16_t port) {
  const int fd = state_->fd;
  const int off = 0;
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &off, sizeof off) != 0) return false;
  if (state_->family == Family::kIPv4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  // Explicit, whatever the system default: [::] must never claim the IPv4 port as well.
  if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_any;
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void UdpSocket::EnableBroadcast() {
  const int on = 1;
  if (::setsockopt(state_->fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    throw ESocketError(ErrorText(errno));
  }
}

std::uint16_t UdpSocket::LocalPort() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(state_->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw ESocketError(ErrorText(errno));
  }
  std::uint16_t port = 0;
  ToIpAddress(reinterpret_cast<const sockaddr*>(&address), &port);
  return port;
}

ReceiveResult UdpSocket::Receive(std::span<char> buffer) {
  return ReceiveWith(state_->fd, buffer, 0);
}

ReceiveResult UdpSocket::TryReceive(std::span<char> buffer) {
  return ReceiveWith(state_->fd, buffer, MSG_DONTWAIT);
}

void UdpSocket::Interrupt() {
  // On an unconnected UDP socket Linux answers ENOTCONN but still marks the socket shut down
  // and wakes a recvfrom blocked on it; every later recvfrom returns at once. The descriptor
  // stays valid until the listener has been joined, so it can never be reused under it.
  ::shutdown(state_->fd, SHUT_RDWR);
}

void UdpSocket::SendTo(std::span<const char> datagram, std::string_view host, std::uint16_t port) {
  sockaddr_storage to{};
  socklen_t to_length = 0;
  if (const std::optional<IpAddress> numeric = ParseNumericAddress(host)) {
    if (numeric->family == Family::kIPv4) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      std::memcpy(&v4->sin_addr, numeric->bytes.data(), 4);
      to_length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      std::memcpy(&v6->sin6_addr, numeric->bytes.data(), 16);
      to_length = sizeof *v6;
    }
  } else {
    addrinfo hints{};
    hints.ai_family = NativeFamily(state_->family);
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string name(host);
    const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (status != 0) {
      throw ESocketError(status == EAI_SYSTEM ? ErrorText(errno) : gai_strerror(status));
    }
    std::memcpy(&to, found->ai_addr, found->ai_addrlen);
    to_length = found->ai_addrlen;
    ::freeaddrinfo(found);
    if (to.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&to)->sin_port = htons(port);
    } else {
      reinterpret_cast<sockaddr_in6*>(&to)->sin6_port = htons(port);
    }
  }
  const ssize_t sent = ::sendto(state_->fd, datagram.data(), datagram.size(), 0,
                                reinterpret_cast<const sockaddr*>(&to), to_length);
  if (sent < 0) {
    if (errno == EMSGSIZE) throw EPackageTooBig("Package zu groß.");
    throw ESocketError(ErrorText(errno));
  }
  if (static_cast<std::size_t>(sent) != datagram.size()) {
    throw ENotAllBytesSent("Es wurden nicht alle Bytes gesendet.");
  }
}

std::optional<IpAddress> ParseNumericAddress(std::string_view text) {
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

std::vector<InterfaceNetwork> ReadInterfaceNetworks() {
  std::vector<InterfaceNetwork> networks;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return networks;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    InterfaceNetwork network;
    network.address = ToIpAddress(entry->ifa_addr, nullptr);
    network.prefix_length = PrefixLength(entry->ifa_netmask, network.address.family);
    networks.push_back(network);
  }
  ::freeifaddrs(list);
  return networks;
}

}  // namespace tavelin::net
