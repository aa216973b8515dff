#pragma once

// Only machines on a directly attached network may write our clipboard. Every peer sends a
// broadcast, and no router forwards one: a datagram sent to anything else (this machine's own
// address, over IPv6) is not from a peer and is dropped, whatever its source claims. The
// source, which a sender can make up, is checked as well: a second wall.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "net/udp_socket.hpp"

namespace tavelin::net {

// True when a datagram that arrived on the interface `interface_index` may be from a machine on
// a directly attached network. Over loopback only this machine sends. Otherwise the interface
// must be one that a copy goes out on (BroadcastInterfaces: not a tunnel, not point-to-point,
// whose far end could write anything into it), and the source must be link-local (169.254.0.0/16,
// fe80::/10: on-link by definition) or lie inside the on-link prefix of one of that interface's
// own addresses of its family.
bool IsLocalSender(const IpAddress& source, unsigned interface_index,
                   std::span<const InterfaceNetwork> networks);

// True when the datagram was sent to a broadcast address: the limited broadcast
// 255.255.255.255, or the broadcast address of an IPv4 subnet of the interface it arrived on.
// False without a destination: it could be a unicast from anywhere.
bool SentAsBroadcast(const std::optional<Destination>& destination,
                     std::span<const InterfaceNetwork> networks);

// SentAsBroadcast and IsLocalSender against the interface list. The list is read on the first
// datagram and read again on the first datagram after it has grown older than `max_age`, so
// interfaces that come or go are noticed without a timer, and a flood costs no system call per
// datagram. When the list cannot be read, every sender is accepted, as if there were no filter:
// sync must not stop without a sign; the destination still must be the limited broadcast. Safe to
// call from several threads.
class SenderFilter {
 public:
  using Clock = std::chrono::steady_clock;
  using Reader = std::function<std::optional<std::vector<InterfaceNetwork>>()>;
  using Now = std::function<Clock::time_point()>;

  explicit SenderFilter(Reader reader = ReadInterfaceNetworks, Now now = Clock::now,
                        Clock::duration max_age = std::chrono::seconds(3));

  bool Accept(const IpAddress& source, const std::optional<Destination>& destination);
  // The list for a broadcast: the kept one when it was read less than `max_age` ago, else read
  // now and kept for Accept too: one reading serves both. nullopt when it cannot be read.
  std::optional<std::vector<InterfaceNetwork>> Networks(Clock::duration max_age);

 private:
  // The kept list, read again first when older than `max_age`; the caller holds the mutex.
  const std::optional<std::vector<InterfaceNetwork>>& Kept(Clock::duration max_age);

  Reader reader_;
  Now now_;
  Clock::duration max_age_;
  std::mutex mutex_;
  std::optional<std::vector<InterfaceNetwork>> networks_;  // nullopt: could not be read
  std::optional<Clock::time_point> read_at_;
};

}  // namespace tavelin::net
