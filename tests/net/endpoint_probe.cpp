// Test helper for the network-namespace test: drives the endpoint the way the program does and
// prints what arrives, one line per datagram.
//
//   endpoint_probe listen SECONDS [COUNT [HOLD_MS]]
//                                             endpoint on the sync port, prints "RECV payload";
//                                             the handler of the first datagram then keeps the
//                                             main thread for HOLD_MS, so that more queue up
//   endpoint_probe broadcast PAYLOAD SECONDS [phantom|phantom+system]
//                                             broadcasts to 255.255.255.255, then listens; with
//                                             phantom, the interface list names only an
//                                             interface that does not exist, or that one ahead
//                                             of the system's list
//   endpoint_probe send ADDRESS PAYLOAD       one datagram from the sync port to ADDRESS
//   endpoint_probe recvfrom                   a plain socket on the sync port, prints
//                                             "FROM address port payload" for the first datagram
//
// Each mode prints "READY" once its socket is bound.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/udp_endpoint.hpp"
#include "net/udp_socket.hpp"
#include "sync/error.hpp"

namespace {

using namespace tavelin;
using Clock = std::chrono::steady_clock;

class Waker : public MainThreadWaker {
 public:
  void WakeMainThread() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    condition_.notify_one();
  }
  void WaitUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    condition_.wait_until(lock, deadline, [&] { return woken_; });
    woken_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool woken_ = false;
};

void Ready() {
  std::cout << "READY" << std::endl;
}

// The main loop: hand-offs until the deadline or until enough datagrams have been printed.
void PrintDatagrams(UdpEndpoint& endpoint, Waker& waker, int& printed, int count, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
  while (Clock::now() < deadline && (count <= 0 || printed < count)) {
    waker.WaitUntil(deadline);
    endpoint.RunPendingHandoffs();
  }
}

// An interface that is listed, up and ready for broadcasts, but gone: a send on it fails.
net::InterfaceNetwork Phantom() {
  net::InterfaceNetwork phantom;
  phantom.address = *net::ParseNumericAddress("10.99.0.1");
  phantom.prefix_length = 24;
  phantom.index = 999999;
  phantom.up = true;
  phantom.has_broadcast = true;
  return phantom;
}

net::SenderFilter::Reader Interfaces(const std::string& which) {
  if (which == "phantom") {
    return [] { return std::optional(std::vector{Phantom()}); };
  }
  if (which == "phantom+system") {
    return [] {
      auto networks = net::ReadInterfaceNetworks();
      if (networks) networks->insert(networks->begin(), Phantom());
      return networks;
    };
  }
  return net::ReadInterfaceNetworks;
}

int Run(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  Waker waker;
  int printed = 0;
  int hold_ms = 0;
  UdpEndpoint endpoint(
      waker,
      [&](std::string_view payload) {
        std::cout << "RECV " << payload << std::endl;
        if (++printed == 1) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
      },
      Interfaces(mode == "broadcast" && argc == 5 ? argv[4] : ""));
  if (mode == "listen" && argc >= 3 && argc <= 5) {
    if (argc == 5) hold_ms = std::atoi(argv[4]);
    endpoint.Activate();
    Ready();
    PrintDatagrams(endpoint, waker, printed, argc >= 4 ? std::atoi(argv[3]) : 0,
                   std::atof(argv[2]));
    return 0;
  }
  if (mode == "broadcast" && (argc == 4 || argc == 5)) {
    endpoint.Activate();
    Ready();
    endpoint.Broadcast(argv[2]);
    PrintDatagrams(endpoint, waker, printed, 1, std::atof(argv[3]));
    return 0;
  }
  if (mode == "send" && argc == 4) {
    endpoint.Activate();
    Ready();
    endpoint.Broadcast(argv[3], kSyncPort, argv[2]);
    return 0;
  }
  if (mode == "recvfrom" && argc == 2) {
    net::SocketLayer layer;
    auto socket = net::UdpSocket::Open(net::Family::kIPv4);
    if (!socket || !socket->Bind(kSyncPort)) {
      std::cerr << "cannot bind the sync port\n";
      return 1;
    }
    Ready();
    // No timeout of its own: the caller runs it under timeout(1).
    std::string buffer(kReceiveBufferSize, '\0');
    const net::ReceiveResult result = socket->Receive(buffer);
    if (result.kind != net::ReceiveResult::Kind::kDatagram) return 1;
    const auto& b = result.source.bytes;
    std::cout << "FROM " << int{b[0]} << '.' << int{b[1]} << '.' << int{b[2]} << '.' << int{b[3]}
              << ' ' << result.source_port << ' ' << buffer.substr(0, result.size) << std::endl;
    return 0;
  }
  std::cerr << "usage: endpoint_probe listen SECONDS [COUNT [HOLD_MS]] | broadcast PAYLOAD SECONDS "
               "[phantom|phantom+system] | send ADDRESS PAYLOAD | recvfrom\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const tavelin::Error& error) {
    std::cerr << error.ClassName() << ": " << error.what() << '\n';
    return 1;
  }
}
