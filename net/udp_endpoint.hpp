#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace tavelin {

constexpr std::uint16_t kSyncPort = 55564;
// Receive buffer per datagram; a longer datagram is dropped whole.
constexpr std::size_t kReceiveBufferSize = 8192;

// How a listener thread gets the main thread's attention. The platform implements it with what
// its main loop offers (a posted window message, a queued call); the main thread answers by
// calling UdpEndpoint::RunPendingHandoffs().
class MainThreadWaker {
 public:
  virtual ~MainThreadWaker() = default;
  // Called on a listener thread; must not block.
  virtual void WakeMainThread() = 0;
};

// Runs on the main thread for each datagram; errors it throws are dropped.
using DatagramHandler = std::function<void(std::string_view payload)>;

// The UDP endpoint on the sync port: an IPv4 binding and, where the system offers IPv6, an
// IPv6 binding; one listener thread per binding; every datagram handed to the main thread,
// the listener waiting until the handler has returned.
class UdpEndpoint {
 public:
  UdpEndpoint(MainThreadWaker& waker, DatagramHandler handler);
  ~UdpEndpoint();  // deactivates
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  // Binds and starts the listeners. Throws ECouldNotBindSocket when the port is taken.
  void Activate(std::uint16_t port = kSyncPort);
  // One datagram from the first binding (source port = the bound port). An empty address means
  // 255.255.255.255. Throws EPackageTooBig, ENotAllBytesSent or ESocketError.
  void Broadcast(std::string_view datagram, std::uint16_t port = kSyncPort,
                 std::string_view address = {});
  // Main thread: runs the handler for every datagram waiting to be handed over, and for those
  // queued behind it on the same socket, up to a small number per call; the rest come with
  // later calls, each socket's datagrams in arrival order.
  void RunPendingHandoffs();
  // Stops and joins the listeners; datagrams not yet handed over are dropped.
  void Deactivate();
  bool active() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavelin
