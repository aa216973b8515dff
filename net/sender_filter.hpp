#pragma once

// Only machines on a directly attached network may write our clipboard: broadcasts never
// cross a router, so a datagram from farther away is not from a peer and is dropped.

#include <chrono>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "net/udp_socket.hpp"

namespace tavelin::net {

// True when the source is this machine (loopback), an IPv6 link-local address, or lies inside
// the on-link prefix of one of the interface addresses of its family.
bool IsLocalSender(const IpAddress& source, std::span<const InterfaceNetwork> networks);

// IsLocalSender against the interface list, which is read again only when a source is not
// found in the cached one (interfaces come and go), and then at most once per interval, so a
// flood from outside costs no system call per datagram. Safe to call from several threads.
class SenderFilter {
 public:
  using Clock = std::chrono::steady_clock;
  using Reader = std::function<std::vector<InterfaceNetwork>()>;
  using Now = std::function<Clock::time_point()>;

  explicit SenderFilter(Reader reader = ReadInterfaceNetworks, Now now = Clock::now,
                        Clock::duration reread_interval = std::chrono::seconds(1));

  bool Accept(const IpAddress& source);

 private:
  Reader reader_;
  Now now_;
  Clock::duration reread_interval_;
  std::mutex mutex_;
  std::vector<InterfaceNetwork> networks_;
  bool read_once_ = false;
  Clock::time_point last_read_{};
};

}  // namespace tavelin::net
