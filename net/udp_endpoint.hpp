#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "net/sender_filter.hpp"
#include "sync/datagram.hpp"

namespace tavelin {

constexpr std::uint16_t kSyncPort = 55564;
// Receive buffer per datagram; a longer datagram is dropped whole.
constexpr std::size_t kReceiveBufferSize = kMaxDatagramSize;

// How a listener thread gets the main thread's attention. The platform implements it with what
// its main loop offers (a posted window message, a queued call); the main thread answers by
// calling UdpEndpoint::RunPendingHandoffs().
class MainThreadWaker {
 public:
  virtual ~MainThreadWaker() = default;
  // Called on a listener thread; must neither block nor throw.
  virtual void WakeMainThread() = 0;
};

// Runs on the main thread for each datagram; errors it throws are dropped.
using DatagramHandler = std::function<void(std::string_view payload)>;

// The UDP endpoint on the sync port: an IPv4 binding and, where the system offers IPv6, an
// IPv6 binding (it keeps the port ours; nothing that arrives on it is a broadcast, so nothing
// of it is handed over); one listener thread per binding. Only broadcasts from the local
// networks reach the handler (net::SenderFilter). A listener receives one datagram, wakes the
// main thread, waits until the handler has returned, and receives the next: a flood waits in
// the socket's receive queue, which the system keeps bounded.
class UdpEndpoint {
 public:
  // `interfaces` reads the local networks for the sender filter and the broadcast; tests give
  // their own.
  UdpEndpoint(MainThreadWaker& waker, DatagramHandler handler,
              net::SenderFilter::Reader interfaces = net::ReadInterfaceNetworks);
  ~UdpEndpoint();  // deactivates
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  // Binds and starts the listeners. Throws ECouldNotBindSocket when the port is taken, and
  // ESocketError with the system's text when a socket cannot be made or set up.
  void Activate(std::uint16_t port = kSyncPort);
  // One datagram from the first binding (source port = the bound port). An empty address means
  // 255.255.255.255, which goes out once on each interface that can carry a broadcast (where
  // there is none, once where the routing picks); with no network at all (net::HasNetwork), it
  // goes nowhere and nothing is thrown. Throws EPackageTooBig, ENotAllBytesSent or ESocketError.
  void Broadcast(std::string_view datagram, std::uint16_t port = kSyncPort,
                 std::string_view address = {});
  // A broadcast is due soon: reads the interface list now, unless it is fresh, so that the
  // broadcast need not (the reading takes milliseconds, under Wine several).
  void PrepareBroadcast();
  // Main thread: runs the handler for each listener's datagram that waits to be handed over;
  // each listener then receives its next one.
  void RunPendingHandoffs();
  // Stops and joins the listeners; datagrams not yet handed over are dropped.
  void Deactivate();
  bool active() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavelin
