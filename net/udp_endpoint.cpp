#include "net/udp_endpoint.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/sender_filter.hpp"
#include "net/udp_socket.hpp"
#include "sync/error.hpp"

namespace tavelin {
namespace {

using namespace std::chrono_literals;

// A failing receive is retried; when it keeps failing, the listener waits a little longer each
// time instead of spinning, and goes back to full speed with the next good datagram.
constexpr std::chrono::milliseconds kFirstErrorPause = 1ms;
constexpr std::chrono::milliseconds kLongestErrorPause = 1000ms;

// During a burst, blocking and being woken for every datagram costs far more than the datagram
// itself. So the listener watches for its handler to return, and the main thread for the
// listener's next datagram, for a few microseconds before blocking or going back to its message
// loop. Each look yields the processor: on a busy machine the other side may need this very
// core to get on with it (a plain busy wait made bursts ten times slower there). Idle costs
// nothing: a spin only ever follows a datagram. On one core there is nothing to wait for.
constexpr std::chrono::microseconds kSpin = 20us;

// Datagrams that one RunPendingHandoffs call takes from the sockets itself before it goes back
// to the message loop, so that a flood cannot starve the window's other messages. The rest
// waits in the socket for its listener, which wakes the main thread again.
constexpr int kBatch = 32;

bool SpinUntil(const auto& done) {
  static const bool worth_it = std::thread::hardware_concurrency() > 1;
  if (!worth_it) return done();
  const auto deadline = std::chrono::steady_clock::now() + kSpin;
  do {
    if (done()) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < deadline);
  return done();
}

std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

struct UdpEndpoint::Impl {
  enum class Slot { kEmpty, kPending, kRunning };

  struct Listener {
    std::unique_ptr<net::UdpSocket> socket;
    std::thread thread;
    // The listener waits while its datagram is handed over, so the handler reads the buffer
    // in place.
    std::array<char, kReceiveBufferSize> buffer{};
    std::size_t size = 0;
    // Changed under Impl::mutex, so that a waiter cannot miss the change; read without it
    // while spinning.
    std::atomic<Slot> slot{Slot::kEmpty};
    std::condition_variable slot_changed;
    // Set when deactivation begins; from then on the main thread leaves the socket alone too.
    std::atomic<bool> closed{false};
  };

  Impl(MainThreadWaker& waker_in, DatagramHandler handler_in)
      : waker(waker_in), handler(std::move(handler_in)) {}

  void Listen(Listener& listener);
  bool Admit(Listener& listener, const net::ReceiveResult& received);
  void HandOff(Listener& listener);
  void RunHandler(Listener& listener);
  int Drain(Listener& listener, int budget);
  void PauseAfterError(Listener& listener, std::chrono::milliseconds pause);

  net::SocketLayer socket_layer;  // first in, last out: the sockets need it
  MainThreadWaker& waker;
  DatagramHandler handler;
  net::SenderFilter sender_filter;
  std::uint16_t port = kSyncPort;

  std::mutex mutex;
  bool stopping = false;          // guarded by mutex; what the listeners wait on
  std::atomic<bool> stop{false};  // the same, read by the receive loop without the lock
  std::vector<std::unique_ptr<Listener>> listeners;
  // Listeners deactivated from inside a handler: the running handler still reads a buffer.
  std::vector<std::unique_ptr<Listener>> retired;
  int handler_depth = 0;  // main thread only
};

void UdpEndpoint::Impl::Listen(Listener& listener) {
  std::chrono::milliseconds error_pause{0};
  while (!stop.load(std::memory_order_acquire)) {
    const net::ReceiveResult received = listener.socket->Receive(listener.buffer);
    if (stop.load(std::memory_order_acquire)) break;
    if (received.kind == net::ReceiveResult::Kind::kFailed) {
      error_pause = std::clamp(error_pause * 2, kFirstErrorPause, kLongestErrorPause);
      PauseAfterError(listener, error_pause);
      continue;
    }
    error_pause = 0ms;
    if (Admit(listener, received)) HandOff(listener);
  }
}

// What every received datagram goes through, whichever thread took it from the socket: one
// longer than the buffer is gone already, one from beyond the local networks is dropped. An
// admitted one waits in the listener's buffer.
bool UdpEndpoint::Impl::Admit(Listener& listener, const net::ReceiveResult& received) {
  if (received.kind != net::ReceiveResult::Kind::kDatagram) return false;
  if (!sender_filter.Accept(received.source)) return false;
  listener.size = received.size;
  return true;
}

void UdpEndpoint::Impl::HandOff(Listener& listener) {
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    listener.slot = Slot::kPending;
  }
  try {
    waker.WakeMainThread();
  } catch (...) {
    // Nobody will come for this datagram.
    std::lock_guard lock(mutex);
    listener.slot = Slot::kEmpty;
    return;
  }
  if (SpinUntil([&] { return listener.slot.load(std::memory_order_acquire) == Slot::kEmpty; })) {
    return;
  }
  std::unique_lock lock(mutex);
  listener.slot_changed.wait(lock, [&] { return listener.slot == Slot::kEmpty || stopping; });
}

void UdpEndpoint::Impl::RunHandler(Listener& listener) {
  try {
    handler(std::string_view(listener.buffer.data(), listener.size));
  } catch (...) {
    // A datagram whose handling fails is dropped; the next one is handled as usual.
  }
}

// Main thread, while the listener's slot is running: the listener waits for it and leaves the
// socket alone, so the datagrams that queued up meanwhile are taken here, in order, without a
// round trip through the listener thread. Receive failures are left to the listener. Returns
// how many datagrams were taken.
int UdpEndpoint::Impl::Drain(Listener& listener, int budget) {
  int taken = 0;
  // A handler may have deactivated the endpoint.
  while (taken < budget && !listener.closed.load(std::memory_order_acquire)) {
    const net::ReceiveResult received = listener.socket->TryReceive(listener.buffer);
    if (received.kind == net::ReceiveResult::Kind::kNone ||
        received.kind == net::ReceiveResult::Kind::kFailed) {
      break;
    }
    ++taken;
    if (Admit(listener, received)) RunHandler(listener);
  }
  return taken;
}

void UdpEndpoint::Impl::PauseAfterError(Listener& listener, std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex);
  listener.slot_changed.wait_for(lock, pause, [&] { return stopping; });
}

UdpEndpoint::UdpEndpoint(MainThreadWaker& waker, DatagramHandler handler)
    : impl_(std::make_unique<Impl>(waker, std::move(handler))) {}

UdpEndpoint::~UdpEndpoint() {
  Deactivate();
}

bool UdpEndpoint::active() const {
  return !impl_->listeners.empty();
}

void UdpEndpoint::Activate(std::uint16_t port) {
  if (active()) return;
  std::vector<std::unique_ptr<net::UdpSocket>> sockets;
  for (const net::Family family : {net::Family::kIPv4, net::Family::kIPv6}) {
    std::unique_ptr<net::UdpSocket> socket = net::UdpSocket::Open(family);
    if (!socket) continue;  // the system does not offer this IP version
    if (!socket->Bind(port)) {
      throw ECouldNotBindSocket(
          "Socket konnte nicht gebunden werden. Adresse und Port werden bereits verwendet.");
    }
    sockets.push_back(std::move(socket));
  }
  if (sockets.empty()) {
    throw ECouldNotBindSocket(
        "Socket konnte nicht gebunden werden. Adresse und Port werden bereits verwendet.");
  }
  for (const auto& socket : sockets) socket->EnableBroadcast();

  impl_->port = port;
  impl_->stop.store(false);
  impl_->stopping = false;
  try {
    for (auto& socket : sockets) {
      auto listener = std::make_unique<Impl::Listener>();
      listener->socket = std::move(socket);
      Impl::Listener& started = *listener;
      impl_->listeners.push_back(std::move(listener));
      started.thread = std::thread([this, &started] { impl_->Listen(started); });
    }
  } catch (...) {
    Deactivate();
    throw;
  }
}

void UdpEndpoint::Deactivate() {
  Impl& impl = *impl_;
  if (impl.listeners.empty()) return;
  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = true;
    impl.stop.store(true, std::memory_order_release);
    for (const auto& listener : impl.listeners) {
      listener->closed.store(true, std::memory_order_release);
    }
  }
  for (const auto& listener : impl.listeners) {
    listener->slot_changed.notify_all();
    listener->socket->Interrupt();
  }
  for (const auto& listener : impl.listeners) {
    if (listener->thread.joinable()) listener->thread.join();
  }
  std::lock_guard lock(impl.mutex);
  if (impl.handler_depth > 0) {
    std::move(impl.listeners.begin(), impl.listeners.end(), std::back_inserter(impl.retired));
  }
  impl.listeners.clear();
  impl.stopping = false;
}

void UdpEndpoint::RunPendingHandoffs() {
  Impl& impl = *impl_;
  ++impl.handler_depth;
  int taken = 0;
  bool handled_any;
  do {
    handled_any = false;
    for (std::size_t i = 0;; ++i) {
      Impl::Listener* listener = nullptr;
      {
        std::lock_guard lock(impl.mutex);
        if (i >= impl.listeners.size()) break;
        listener = impl.listeners[i].get();
        // Running already means a handler further up this stack has it (a nested message
        // loop).
        if (listener->slot != Impl::Slot::kPending) continue;
        listener->slot = Impl::Slot::kRunning;
      }
      // Every pending slot is served, whatever the budget: its listener woke the main thread
      // only once.
      impl.RunHandler(*listener);
      ++taken;
      taken += impl.Drain(*listener, kBatch - taken);
      {
        std::lock_guard lock(impl.mutex);
        listener->slot = Impl::Slot::kEmpty;
      }
      listener->slot_changed.notify_one();
      handled_any = true;
    }
  } while (handled_any && taken < kBatch && impl.handler_depth == 1 && SpinUntil([&] {
             return std::any_of(impl.listeners.begin(), impl.listeners.end(), [](const auto& l) {
               return l->slot.load(std::memory_order_acquire) == Impl::Slot::kPending;
             });
           }));
  if (--impl.handler_depth == 0) impl.retired.clear();
}

void UdpEndpoint::Broadcast(std::string_view datagram, std::uint16_t port,
                            std::string_view address) {
  if (!active()) Activate(impl_->port);
  std::string_view host = TrimBlanks(address);
  if (host.empty()) host = "255.255.255.255";
  impl_->listeners.front()->socket->SendTo(datagram, host, port);
}

}  // namespace tavelin
