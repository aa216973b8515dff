// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mswsock.h>
#include <windows.h>
// clang-format on

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "net/socket_address.hpp"
#include "net/system_message.hpp"
#include "net/udp_socket.hpp"
#include "sync/error.hpp"

namespace tavelin::net {
namespace {

// How long a send waits for room in a full send buffer.
constexpr INT kSendWaitMs = 1000;

// Winsock's error numbers are ints.
std::string WinsockErrorText(int error) {
  return win32::SystemErrorText(static_cast<DWORD>(error));
}

// The destination the system attached to the datagram (see AskForDestinations).
std::optional<Destination> DestinationOf(WSAMSG& message) {
  for (WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message); header != nullptr;
       header = WSA_CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
      IN_PKTINFO info;
      std::memcpy(&info, WSA_CMSG_DATA(header), sizeof info);
      return ToDestination(Family::kIPv4, &info.ipi_addr, info.ipi_ifindex);
    }
    if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
      IN6_PKTINFO info;
      std::memcpy(&info, WSA_CMSG_DATA(header), sizeof info);
      return ToDestination(Family::kIPv6, &info.ipi6_addr, info.ipi6_ifindex);
    }
  }
  return std::nullopt;
}

// One WSARecvMsg; nullopt when nothing is queued (WSAEventSelect has made the socket
// non-blocking).
std::optional<ReceiveResult> ReceiveQueued(SOCKET socket, LPFN_WSARECVMSG receive_message,
                                           std::span<char> buffer) {
  ReceiveResult result;
  sockaddr_storage from{};
  // More room than the one PKTINFO we ask for: Wine runs a 32-bit program's WSARecvMsg through
  // its 64-bit layer, which wants room for its own larger layout, and with only the exact room
  // reports the control data cut (MSG_CTRUNC, WSAEMSGSIZE): every datagram would be lost.
  alignas(WSACMSGHDR) char control[4 * WSA_CMSG_SPACE(sizeof(IN6_PKTINFO))] = {};
  WSABUF part{static_cast<ULONG>(buffer.size()), buffer.data()};
  WSAMSG message{};
  message.name = reinterpret_cast<sockaddr*>(&from);
  message.namelen = sizeof from;
  message.lpBuffers = &part;
  message.dwBufferCount = 1;
  message.Control = WSABUF{sizeof control, control};
  DWORD received = 0;
  if (receive_message(socket, &message, &received, nullptr, nullptr) != SOCKET_ERROR) {
    // A datagram cut to the buffer; Windows reports it as WSAEMSGSIZE, this is for stacks that
    // only set the flag.
    if ((message.dwFlags & MSG_TRUNC) != 0) {
      result.kind = ReceiveResult::Kind::kTooLong;
      return result;
    }
    result.kind = ReceiveResult::Kind::kDatagram;
    result.size = received;
    result.source = ToIpAddress(reinterpret_cast<const sockaddr*>(&from), &result.source_port);
    result.destination = DestinationOf(message);
    return result;
  }
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return std::nullopt;
  // WSAEMSGSIZE: the rest of the datagram is gone.
  result.kind = error == WSAEMSGSIZE ? ReceiveResult::Kind::kTooLong : ReceiveResult::Kind::kFailed;
  return result;
}

template <typename T>
bool SetOption(SOCKET socket, int level, int name, T value) {
  return ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) ==
         0;
}

void SendDatagram(SOCKET socket, std::span<const char> datagram, const SocketAddress& to) {
  const auto send = [&] {
    return ::sendto(socket, datagram.data(), static_cast<int>(datagram.size()), 0, to.get(),
                    to.length);
  };
  int sent = send();
  // The socket is non-blocking for the listener's sake; a full send buffer is waited out once,
  // bounded, as a blocking socket would wait.
  if (sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
    WSAPOLLFD writable{.fd = socket, .events = POLLWRNORM, .revents = 0};
    ::WSAPoll(&writable, 1, kSendWaitMs);
    sent = send();
  }
  if (sent == SOCKET_ERROR) {
    const int error = ::WSAGetLastError();
    if (error == WSAEMSGSIZE) throw EPackageTooBig(kPackageTooBigText);
    throw ESocketError(WinsockErrorText(error));
  }
  if (static_cast<std::size_t>(sent) != datagram.size()) {
    throw ENotAllBytesSent("Es wurden nicht alle Bytes gesendet.");
  }
}

}  // namespace

SocketLayer::SocketLayer() {
  WSADATA data;
  const int error = ::WSAStartup(MAKEWORD(2, 2), &data);
  if (error != 0) throw ESocketError(WinsockErrorText(error));
}

SocketLayer::~SocketLayer() {
  ::WSACleanup();
}

// The socket is non-blocking and signals `readable`; a receive that would block waits for that
// event or for `interrupted`. Closing the socket from another thread would wake a blocked
// recvfrom as well, but the handle could then be reused before the listener sees it.
struct UdpSocket::State {
  SocketLayer layer;
  SOCKET socket = INVALID_SOCKET;
  Family family = Family::kIPv4;
  WSAEVENT readable = WSA_INVALID_EVENT;
  HANDLE interrupted = nullptr;
  // Winsock hands out WSARecvMsg only as a pointer, per socket.
  LPFN_WSARECVMSG receive_message = nullptr;

  ~State() {
    if (socket != INVALID_SOCKET) ::closesocket(socket);
    if (readable != WSA_INVALID_EVENT) ::WSACloseEvent(readable);
    if (interrupted != nullptr) ::CloseHandle(interrupted);
  }
};

UdpSocket::UdpSocket(std::unique_ptr<State> state) : state_(std::move(state)) {}

UdpSocket::~UdpSocket() = default;

std::unique_ptr<UdpSocket> UdpSocket::Open(Family family, bool required) {
  auto state = std::make_unique<State>();
  state->family = family;
  state->socket = ::socket(NativeFamily(family), SOCK_DGRAM, IPPROTO_UDP);
  if (state->socket == INVALID_SOCKET) {
    const int error = ::WSAGetLastError();
    if (error == WSAEAFNOSUPPORT && !required) return nullptr;
    throw ESocketError(WinsockErrorText(error));
  }
  // An ICMP port-unreachable (a peer that just quit) would otherwise fail the next recvfrom
  // with WSAECONNRESET. Best effort: older stacks may not know the control code.
  BOOL report = FALSE;
  DWORD returned = 0;
  ::WSAIoctl(state->socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned,
             nullptr, nullptr);

  GUID receive_message_id = WSAID_WSARECVMSG;
  if (::WSAIoctl(state->socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &receive_message_id,
                 sizeof receive_message_id, &state->receive_message, sizeof state->receive_message,
                 &returned, nullptr, nullptr) != 0) {
    throw ESocketError(WinsockErrorText(::WSAGetLastError()));
  }
  // Each datagram is to come with its destination and arriving interface: only a broadcast from
  // an interface that carries them may be applied. Without them every datagram would be dropped
  // without a sign, so a socket that cannot tell fails the start.
  const bool told = family == Family::kIPv4
                        ? SetOption<DWORD>(state->socket, IPPROTO_IP, IP_PKTINFO, 1)
                        : SetOption<DWORD>(state->socket, IPPROTO_IPV6, IPV6_PKTINFO, 1);
  if (!told) throw ESocketError(WinsockErrorText(::WSAGetLastError()));

  state->readable = ::WSACreateEvent();
  state->interrupted = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state->readable == WSA_INVALID_EVENT || state->interrupted == nullptr ||
      ::WSAEventSelect(state->socket, state->readable, FD_READ) != 0) {
    throw ESocketError(WinsockErrorText(::WSAGetLastError()));
  }
  return std::unique_ptr<UdpSocket>(new UdpSocket(std::move(state)));
}

bool UdpSocket::Bind(std::uint16_t port) {
  const SOCKET socket = state_->socket;
  if (!SetOption<BOOL>(socket, SOL_SOCKET, SO_REUSEADDR, FALSE)) return false;
  // Without it another program could bind the same port with SO_REUSEADDR and read or inject
  // datagrams. Must come before bind.
  if (!SetOption<BOOL>(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, TRUE)) return false;
  // Explicit, whatever the system default: [::] must never claim the IPv4 port as well.
  if (state_->family == Family::kIPv6 && !SetOption<DWORD>(socket, IPPROTO_IPV6, IPV6_V6ONLY, 1)) {
    return false;
  }
  const SocketAddress address = AnyAddress(state_->family, port);
  return ::bind(socket, address.get(), address.length) == 0;
}

void UdpSocket::EnableBroadcast() {
  if (!SetOption<BOOL>(state_->socket, SOL_SOCKET, SO_BROADCAST, TRUE)) {
    throw ESocketError(WinsockErrorText(::WSAGetLastError()));
  }
}

std::uint16_t UdpSocket::LocalPort() const {
  sockaddr_storage address{};
  int length = sizeof address;
  if (::getsockname(state_->socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw ESocketError(WinsockErrorText(::WSAGetLastError()));
  }
  std::uint16_t port = 0;
  ToIpAddress(reinterpret_cast<const sockaddr*>(&address), &port);
  return port;
}

ReceiveResult UdpSocket::Receive(std::span<char> buffer) {
  for (;;) {
    if (std::optional<ReceiveResult> result =
            ReceiveQueued(state_->socket, state_->receive_message, buffer)) {
      return *result;
    }
    const WSAEVENT events[] = {state_->readable, state_->interrupted};
    const DWORD woken = ::WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
    if (woken != WSA_WAIT_EVENT_0) return ReceiveResult{};  // kFailed
    // Clears the event; the next recvfrom re-arms FD_READ.
    WSANETWORKEVENTS network_events;
    ::WSAEnumNetworkEvents(state_->socket, state_->readable, &network_events);
  }
}

void UdpSocket::Interrupt() {
  ::SetEvent(state_->interrupted);
}

void UdpSocket::SendTo(std::span<const char> datagram, std::string_view host, std::uint16_t port) {
  SocketAddress to;
  if (const int status = ResolveHost(host, state_->family, port, to); status != 0) {
    throw ESocketError(WinsockErrorText(status));
  }
  SendDatagram(state_->socket, datagram, to);
}

void UdpSocket::BroadcastOn(std::span<const char> datagram, std::uint16_t port,
                            unsigned interface_index) {
  // IP_UNICAST_IF chooses the interface for this socket's sends, the limited broadcast
  // included, until it is set back to 0 (the routing's choice). Wine passes it to the Linux
  // option of the same meaning; an IP_PKTINFO given to WSASendMsg is ignored there.
  const SOCKET socket = state_->socket;
  if (!SetOption<DWORD>(socket, IPPROTO_IP, IP_UNICAST_IF, ::htonl(interface_index))) {
    throw ESocketError(WinsockErrorText(::WSAGetLastError()));
  }
  // Setting back what the socket has just taken does not fail.
  const struct Unpin {
    SOCKET socket;
    ~Unpin() { SetOption<DWORD>(socket, IPPROTO_IP, IP_UNICAST_IF, 0); }
  } unpin{socket};
  SendDatagram(socket, datagram,
               ToSocketAddress(IpAddress{Family::kIPv4, {255, 255, 255, 255}}, port));
}

std::optional<std::vector<InterfaceNetwork>> ReadInterfaceNetworks() {
  std::vector<InterfaceNetwork> networks;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER |
                      GAA_FLAG_SKIP_FRIENDLY_NAME;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the call that sizes it and the one that fills it.
  for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    status = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (status != NO_ERROR) return std::nullopt;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
       adapter != nullptr; adapter = adapter->Next) {
    // Windows keeps no broadcast flag. PPP links and tunnels carry none, and neither does an
    // adapter without a hardware address: a layer-3 tunnel such as WireGuard's or OpenVPN's
    // tun, of whatever type it names itself. Every other kind (Ethernet, Wi-Fi, a virtual
    // machine's, a TAP VPN's) is a broadcast medium.
    const bool loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    const bool point_to_point =
        !loopback && (adapter->IfType == IF_TYPE_PPP || adapter->IfType == IF_TYPE_TUNNEL ||
                      adapter->PhysicalAddressLength == 0);
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
         unicast != nullptr; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr) continue;
      if (address->sa_family != AF_INET && address->sa_family != AF_INET6) continue;
      InterfaceNetwork network;
      network.address = ToIpAddress(address, nullptr);
      network.prefix_length = unicast->OnLinkPrefixLength;
      network.index = address->sa_family == AF_INET ? adapter->IfIndex : adapter->Ipv6IfIndex;
      network.up = adapter->OperStatus == IfOperStatusUp;
      network.loopback = loopback;
      network.point_to_point = point_to_point;
      // A /31 or /32 network has no address left over for a broadcast.
      network.has_broadcast = address->sa_family == AF_INET && network.prefix_length <= 30;
      networks.push_back(network);
    }
  }
  return networks;
}

}  // namespace tavelin::net
