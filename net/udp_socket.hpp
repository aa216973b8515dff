#pragma once

// The few socket calls the endpoint needs, behind one small interface. The build picks the
// POSIX or the Winsock implementation; everything above it is shared.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavelin::net {

enum class Family { kIPv4, kIPv6 };

// An IPv4 address uses the first four bytes.
struct IpAddress {
  Family family = Family::kIPv4;
  std::array<std::uint8_t, 16> bytes{};

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// One address of a local interface with the length of its on-link prefix, and what a broadcast
// needs to know of the interface it belongs to.
struct InterfaceNetwork {
  IpAddress address;
  unsigned prefix_length = 0;
  unsigned index = 0;  // the system's number for the interface
  bool up = false;
  bool loopback = false;
  bool point_to_point = false;
  bool has_broadcast = false;  // the address has a broadcast address on its network
};

// Where a datagram was sent: the destination address in its header and the interface it
// arrived on.
struct Destination {
  IpAddress address;
  unsigned interface_index = 0;
};

struct ReceiveResult {
  enum class Kind {
    kDatagram,  // size bytes from source
    kTooLong,   // longer than the buffer; dropped whole by the socket layer
    kFailed,    // the wait or the receive failed, or the socket was interrupted
  };
  Kind kind = Kind::kFailed;
  std::size_t size = 0;
  IpAddress source;
  std::uint16_t source_port = 0;
  // nullopt when the system did not say.
  std::optional<Destination> destination;
};

// Keeps the socket layer started (Winsock needs WSAStartup) while any instance lives.
class SocketLayer {
 public:
  SocketLayer();
  ~SocketLayer();
  SocketLayer(const SocketLayer&) = delete;
  SocketLayer& operator=(const SocketLayer&) = delete;
};

class UdpSocket {
 public:
  // A datagram socket of the family. Throws ESocketError with the system's text when it cannot
  // be made (on Windows also when it cannot tell each datagram's destination); when the family
  // is not `required` and the system does not offer it at all, returns nullptr instead.
  static std::unique_ptr<UdpSocket> Open(Family family, bool required = false);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Binds to all local addresses of the family with address reuse off (and, where the system
  // has it, exclusive use of the port); IPv6 sockets are IPv6-only. False when the bind failed.
  bool Bind(std::uint16_t port);
  void EnableBroadcast();
  std::uint16_t LocalPort() const;

  // Blocks until a datagram arrives, the socket layer reports an error, or Interrupt() is
  // called. Never wakes up on its own while idle.
  ReceiveResult Receive(std::span<char> buffer);
  // From any thread: makes a blocked Receive() return, and every later one return at once.
  void Interrupt();

  // One datagram to host:port; host is a numeric address or a host name.
  // Throws EPackageTooBig, ENotAllBytesSent or ESocketError.
  void SendTo(std::span<const char> datagram, std::string_view host, std::uint16_t port);
  // One datagram to 255.255.255.255:port that leaves through the interface with the given
  // index, whatever the routing would pick. Throws as SendTo.
  void BroadcastOn(std::span<const char> datagram, std::uint16_t port, unsigned interface_index);

 private:
  struct State;
  explicit UdpSocket(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Numeric IPv4 or IPv6 text; nullopt for anything else.
std::optional<IpAddress> ParseNumericAddress(std::string_view text);

// The addresses of all local interfaces; nullopt when the list cannot be read.
std::optional<std::vector<InterfaceNetwork>> ReadInterfaceNetworks();

}  // namespace tavelin::net
