#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "net/socket_address.hpp"
#include "net/udp_socket.hpp"
#include "sync/error.hpp"

namespace tavelin::net {
namespace {

std::string ErrorText(int error) {
  char buffer[256];
  // GNU strerror_r: returns the text, which need not be in the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

unsigned PrefixLength(const sockaddr* netmask, Family family) {
  const unsigned all = family == Family::kIPv4 ? 32 : 128;
  if (netmask == nullptr) return all;
  const IpAddress mask = ToIpAddress(netmask, nullptr);
  unsigned bits = 0;
  for (std::uint8_t byte : mask.bytes) bits += static_cast<unsigned>(std::popcount(byte));
  return bits;
}

// MSG_TRUNC returns the datagram's real length, so a cut one can be told apart.
ReceiveResult ReceiveFrom(int fd, std::span<char> buffer) {
  ReceiveResult result;
  sockaddr_storage from{};
  socklen_t from_length = sizeof from;
  ssize_t received;
  do {
    from_length = sizeof from;
    received = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                          reinterpret_cast<sockaddr*>(&from), &from_length);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    result.kind = ReceiveResult::Kind::kFailed;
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

std::unique_ptr<UdpSocket> UdpSocket::Open(Family family, bool required) {
  const int fd = ::socket(NativeFamily(family), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    if (errno == EAFNOSUPPORT && !required) return nullptr;
    throw ESocketError(ErrorText(errno));
  }
  return std::unique_ptr<UdpSocket>(new UdpSocket(std::make_unique<State>(State{fd, family})));
}

bool UdpSocket::Bind(std::uint16_t port) {
  const int fd = state_->fd;
  const int off = 0;
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &off, sizeof off) != 0) return false;
  // Explicit, whatever the system default: [::] must never claim the IPv4 port as well.
  if (state_->family == Family::kIPv6 &&
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
    return false;
  }
  const SocketAddress address = AnyAddress(state_->family, port);
  return ::bind(fd, address.get(), address.length) == 0;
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
  return ReceiveFrom(state_->fd, buffer);
}

void UdpSocket::Interrupt() {
  // On an unconnected UDP socket Linux answers ENOTCONN but still marks the socket shut down
  // and wakes a recvfrom blocked on it; every later recvfrom returns at once. The descriptor
  // stays valid until the listener has been joined, so it can never be reused under it.
  ::shutdown(state_->fd, SHUT_RDWR);
}

void UdpSocket::SendTo(std::span<const char> datagram, std::string_view host, std::uint16_t port) {
  SocketAddress to;
  if (const int status = ResolveHost(host, state_->family, port, to); status != 0) {
    throw ESocketError(status == EAI_SYSTEM ? ErrorText(errno) : gai_strerror(status));
  }
  const ssize_t sent =
      ::sendto(state_->fd, datagram.data(), datagram.size(), 0, to.get(), to.length);
  if (sent < 0) {
    if (errno == EMSGSIZE) throw EPackageTooBig(kPackageTooBigText);
    throw ESocketError(ErrorText(errno));
  }
  if (static_cast<std::size_t>(sent) != datagram.size()) {
    throw ENotAllBytesSent("Es wurden nicht alle Bytes gesendet.");
  }
}

std::optional<std::vector<InterfaceNetwork>> ReadInterfaceNetworks() {
  std::vector<InterfaceNetwork> networks;
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return std::nullopt;
  // Freed also when growing the vector throws.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    InterfaceNetwork network;
    network.address = ToIpAddress(entry->ifa_addr, nullptr);
    network.prefix_length = PrefixLength(entry->ifa_netmask, network.address.family);
    networks.push_back(network);
  }
  return networks;
}

}  // namespace tavelin::net
