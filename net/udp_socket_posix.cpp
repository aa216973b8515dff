#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The destination the system attached to the datagram (see AskForDestinations).
std::optional<Destination> DestinationOf(msghdr& message) {
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(header), sizeof info);
      // ipi_addr is the header's destination; ipi_spec_dst would be our own address.
      return ToDestination(Family::kIPv4, &info.ipi_addr, static_cast<unsigned>(info.ipi_ifindex));
    }
    if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(header), sizeof info);
      return ToDestination(Family::kIPv6, &info.ipi6_addr, info.ipi6_ifindex);
    }
  }
  return std::nullopt;
}

// MSG_TRUNC returns the datagram's real length, so a cut one can be told apart.
ReceiveResult ReceiveFrom(int fd, std::span<char> buffer) {
  ReceiveResult result;
  sockaddr_storage from{};
  iovec part{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))];
  msghdr message{};
  ssize_t received;
  do {
    message = msghdr{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    received = ::recvmsg(fd, &message, MSG_TRUNC);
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
  result.destination = DestinationOf(message);
  return result;
}

// Each datagram is to come with its destination and arriving interface: only a broadcast may
// be applied. Without them every datagram would be dropped without a sign, so a socket that
// cannot tell fails the start.
void AskForDestinations(int fd, Family family) {
  const int on = 1;
  const int result = family == Family::kIPv4
                         ? ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on)
                         : ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
  if (result != 0) throw ESocketError(ErrorText(errno));
}

// What a send returned, turned into our errors.
void CheckSent(ssize_t sent, std::size_t size) {
  if (sent < 0) {
    if (errno == EMSGSIZE) throw EPackageTooBig(kPackageTooBigText);
    throw ESocketError(ErrorText(errno));
  }
  if (static_cast<std::size_t>(sent) != size) {
    throw ENotAllBytesSent("Es wurden nicht alle Bytes gesendet.");
  }
}

bool HasBroadcastAddress(const ifaddrs& entry) {
  // ifa_broadaddr shares its place with a point-to-point link's peer address.
  if ((entry.ifa_flags & IFF_BROADCAST) == 0 || entry.ifa_broadaddr == nullptr) return false;
  if (entry.ifa_broadaddr->sa_family != AF_INET) return false;
  return ToIpAddress(entry.ifa_broadaddr, nullptr) != IpAddress{};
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
  AskForDestinations(fd, state_->family);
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
  CheckSent(::sendto(state_->fd, datagram.data(), datagram.size(), 0, to.get(), to.length),
            datagram.size());
}

void UdpSocket::BroadcastOn(std::span<const char> datagram, std::uint16_t port,
                            unsigned interface_index) {
  SocketAddress to = ToSocketAddress(IpAddress{Family::kIPv4, {255, 255, 255, 255}}, port);
  iovec part{const_cast<char*>(datagram.data()), datagram.size()};
  // The interface given with the datagram; the system picks that interface's own address as
  // the source. The destination stays the limited broadcast.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = &to.storage;
  message.msg_namelen = to.length;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_ifindex = static_cast<int>(interface_index);
  std::memcpy(CMSG_DATA(header), &info, sizeof info);
  CheckSent(::sendmsg(state_->fd, &message, 0), datagram.size());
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
    network.index = ::if_nametoindex(entry->ifa_name);
    network.up = (entry->ifa_flags & IFF_UP) != 0;
    network.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    network.point_to_point = (entry->ifa_flags & IFF_POINTOPOINT) != 0;
    network.has_broadcast = HasBroadcastAddress(*entry);
    networks.push_back(network);
  }
  return networks;
}

}  // namespace tavelin::net
