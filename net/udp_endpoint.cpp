#include "net/udp_endpoint.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/broadcast_interfaces.hpp"
#include "net/udp_socket.hpp"
#include "sync/error.hpp"

namespace tavelin {
namespace {

using namespace std::chrono_literals;

// A failing receive is retried; when it keeps failing, the listener waits a little longer each
// time instead of spinning, and goes back to full speed with the next good datagram.
constexpr std::chrono::milliseconds kFirstErrorPause = 1ms;
constexpr std::chrono::milliseconds kLongestErrorPause = 1000ms;

constexpr std::string_view kLimitedBroadcast = "255.255.255.255";
// How old the interface list may be for a broadcast; older, it is read again before sending.
constexpr std::chrono::milliseconds kBroadcastListAge = 1000ms;
// When the settle delay begins the list is read unless younger than this: with the 300 ms
// countdown and room for a late timer it is then still young enough when the broadcast comes,
// and a burst of changes reads it once.
constexpr std::chrono::milliseconds kPreparedListAge = 500ms;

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
    Slot slot = Slot::kEmpty;  // guarded by Impl::mutex
    std::condition_variable slot_changed;
  };

  Impl(MainThreadWaker& waker_in, DatagramHandler handler_in, net::SenderFilter::Reader reader)
      : waker(waker_in), handler(std::move(handler_in)), sender_filter(std::move(reader)) {}

  void Listen(Listener& listener);
  void HandOff(Listener& listener);
  void Pause(std::chrono::milliseconds pause);
  bool BroadcastOnEachInterface(std::string_view datagram, std::uint16_t to_port,
                                const std::vector<net::InterfaceNetwork>& networks);

  net::SocketLayer socket_layer;  // first in, last out: the sockets need it
  MainThreadWaker& waker;
  DatagramHandler handler;
  net::SenderFilter sender_filter;
  std::uint16_t port = kSyncPort;

  std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;  // guarded by mutex
  // Shared with RunPendingHandoffs while a handler runs: a handler may deactivate the endpoint,
  // and the listener whose buffer it reads must outlive that.
  std::vector<std::shared_ptr<Listener>> listeners;
};

void UdpEndpoint::Impl::Listen(Listener& listener) {
  std::chrono::milliseconds error_pause{0};
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
    }
    // Whatever fails here costs this one datagram, never the listener: nobody would notice a
    // dead one, and sync would silently stop.
    try {
      const net::ReceiveResult received = listener.socket->Receive(listener.buffer);
      if (received.kind == net::ReceiveResult::Kind::kFailed) {
        error_pause = std::clamp(error_pause * 2, kFirstErrorPause, kLongestErrorPause);
        Pause(error_pause);
        continue;
      }
      error_pause = 0ms;
      // One longer than the buffer is gone already; one that is no broadcast, or comes from
      // beyond the local networks, is dropped.
      if (received.kind != net::ReceiveResult::Kind::kDatagram) continue;
      if (!sender_filter.Accept(received.source, received.destination)) continue;
      listener.size = received.size;
      HandOff(listener);
    } catch (...) {
    }
  }
}

// Wakes the main thread and waits until it has run the handler; meanwhile further datagrams
// wait in the socket's receive queue.
void UdpEndpoint::Impl::HandOff(Listener& listener) {
  std::unique_lock lock(mutex);
  if (stopping) return;
  listener.slot = Slot::kPending;
  waker.WakeMainThread();
  listener.slot_changed.wait(lock, [&] { return listener.slot == Slot::kEmpty || stopping; });
}

// True when at least one interface took the datagram. An interface that refuses it (gone down
// since the list was read, say) costs only its own copy: the user hears of an error only when
// the datagram left by no interface at all.
bool UdpEndpoint::Impl::BroadcastOnEachInterface(
    std::string_view datagram, std::uint16_t to_port,
    const std::vector<net::InterfaceNetwork>& networks) {
  net::UdpSocket& socket = *listeners.front()->socket;
  bool sent = false;
  for (const unsigned index : net::BroadcastInterfaces(networks)) {
    try {
      socket.BroadcastOn(datagram, to_port, index);
      sent = true;
    } catch (const ESocketError&) {
      // This interface's copy only; the caller reports when none went out.
    }
  }
  return sent;
}

void UdpEndpoint::Impl::Pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex);
  stopped.wait_for(lock, pause, [&] { return stopping; });
}

UdpEndpoint::UdpEndpoint(MainThreadWaker& waker, DatagramHandler handler,
                         net::SenderFilter::Reader interfaces)
    : impl_(std::make_unique<Impl>(waker, std::move(handler), std::move(interfaces))) {}

UdpEndpoint::~UdpEndpoint() {
  Deactivate();
}

bool UdpEndpoint::active() const {
  return !impl_->listeners.empty();
}

void UdpEndpoint::Activate(std::uint16_t port) {
  if (active()) return;
  // IPv4 is required (sending goes through it); IPv6 is used where the system offers it.
  std::vector<std::unique_ptr<net::UdpSocket>> sockets;
  sockets.push_back(net::UdpSocket::Open(net::Family::kIPv4, true));
  if (auto v6 = net::UdpSocket::Open(net::Family::kIPv6, false)) sockets.push_back(std::move(v6));
  for (const auto& socket : sockets) {
    if (!socket->Bind(port)) {
      throw ECouldNotBindSocket(
          "Socket konnte nicht gebunden werden. Adresse und Port werden bereits verwendet.");
    }
  }
  for (const auto& socket : sockets) socket->EnableBroadcast();

  impl_->port = port;
  impl_->stopping = false;
  try {
    for (auto& socket : sockets) {
      auto listener = std::make_shared<Impl::Listener>();
      listener->socket = std::move(socket);
      impl_->listeners.push_back(listener);
      listener->thread = std::thread([this, &started = *listener] { impl_->Listen(started); });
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
  }
  impl.stopped.notify_all();
  for (const auto& listener : impl.listeners) {
    listener->slot_changed.notify_all();
    listener->socket->Interrupt();
  }
  for (const auto& listener : impl.listeners) {
    if (listener->thread.joinable()) listener->thread.join();
  }
  impl.listeners.clear();
}

void UdpEndpoint::RunPendingHandoffs() {
  Impl& impl = *impl_;
  // By index: a handler may deactivate the endpoint, or activate it again.
  for (std::size_t i = 0;; ++i) {
    std::shared_ptr<Impl::Listener> listener;
    {
      std::lock_guard lock(impl.mutex);
      if (i >= impl.listeners.size()) return;
      // Running already means a handler further up this stack has it (a nested message loop).
      if (impl.listeners[i]->slot != Impl::Slot::kPending) continue;
      listener = impl.listeners[i];
      listener->slot = Impl::Slot::kRunning;
    }
    try {
      impl.handler(std::string_view(listener->buffer.data(), listener->size));
    } catch (...) {
      // A datagram whose handling fails is dropped; the next one is handled as usual.
    }
    {
      std::lock_guard lock(impl.mutex);
      listener->slot = Impl::Slot::kEmpty;
    }
    listener->slot_changed.notify_one();
  }
}

void UdpEndpoint::PrepareBroadcast() {
  impl_->sender_filter.Networks(kPreparedListAge);
}

void UdpEndpoint::Broadcast(std::string_view datagram, std::uint16_t port,
                            std::string_view address) {
  if (!active()) Activate(impl_->port);
  std::string_view host = TrimBlanks(address);
  if (host.empty()) host = kLimitedBroadcast;
  if (host == kLimitedBroadcast) {
    if (const auto networks = impl_->sender_filter.Networks(kBroadcastListAge)) {
      // Offline is no error: the copy goes nowhere, as it would with the cable pulled.
      if (!net::HasNetwork(*networks)) return;
      if (impl_->BroadcastOnEachInterface(datagram, port, *networks)) return;
    }
  }
  // Where the routing picks: another address, no interface for a broadcast of its own, or none
  // that took it; this send's error is the one the user sees.
  impl_->listeners.front()->socket->SendTo(datagram, host, port);
}

}  // namespace tavelin
