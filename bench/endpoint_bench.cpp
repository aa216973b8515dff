// Receiving through the synchronous hand-off beside a bare recvfrom loop on loopback, and what
// the listener threads cost while nothing arrives.
//
// Throughput: each iteration queues a burst of datagrams on the socket, then times how long the
// receiving side takes to take all of them (the sending is not timed). The endpoint's main
// thread is simulated the way a message loop behaves: it sleeps until WakeMainThread, then runs
// RunPendingHandoffs.
//
// Idle: the voluntary context switches of the listener threads over TAVELIN_IDLE_SECONDS
// (default 30) with the endpoint active and nothing arriving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "net/udp_endpoint.hpp"
#include "sync/error.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBurst = 128;        // fits into the default receive buffer of a socket
constexpr std::size_t kSize = 64;  // a short clipboard text

// The endpoint takes only broadcasts, so the bursts go to loopback's own broadcast address,
// which never leaves this machine; a socket bound to 0.0.0.0 hears them, as the endpoint's does.
int BoundSocket(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const int on = 1;
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind");
  }
  return fd;
}

std::uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

void SendBurst(int fd, std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(0x7FFFFFFF);  // 127.255.255.255
  const std::string payload(kSize, 'p');
  for (int i = 0; i < kBurst; ++i) {
    ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
}

class Waker : public tavelin::MainThreadWaker {
 public:
  void WakeMainThread() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    condition_.notify_one();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [&] { return woken_; });
    woken_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool woken_ = false;
};

// Activates on a free port (for IPv4 and IPv6 alike), trying a few the system suggests.
std::uint16_t ActivateOnFreePort(tavelin::UdpEndpoint& endpoint) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int probe = BoundSocket(0);
    const std::uint16_t port = PortOf(probe);
    ::close(probe);
    try {
      endpoint.Activate(port);
      return port;
    } catch (const tavelin::ECouldNotBindSocket&) {
    }
  }
  throw std::runtime_error("no free port");
}

void BM_BareRecvfrom(benchmark::State& state) {
  const int receiver = BoundSocket(0);
  const int sender = BoundSocket(0);
  const std::uint16_t port = PortOf(receiver);
  char buffer[tavelin::kReceiveBufferSize];
  for (auto _ : state) {
    SendBurst(sender, port);
    const auto start = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
      sockaddr_storage from{};
      socklen_t from_length = sizeof from;
      const ssize_t received = ::recvfrom(receiver, buffer, sizeof buffer, MSG_TRUNC,
                                          reinterpret_cast<sockaddr*>(&from), &from_length);
      benchmark::DoNotOptimize(received);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  ::close(receiver);
  ::close(sender);
}
BENCHMARK(BM_BareRecvfrom)->UseManualTime();

void BM_EndpointHandOff(benchmark::State& state) {
  Waker waker;
  std::size_t handled = 0;
  std::size_t bytes = 0;
  tavelin::UdpEndpoint endpoint(waker, [&](std::string_view payload) {
    ++handled;
    bytes += payload.size();
  });
  const std::uint16_t port = ActivateOnFreePort(endpoint);
  const int sender = BoundSocket(0);
  for (auto _ : state) {
    handled = 0;
    SendBurst(sender, port);
    const auto start = Clock::now();
    while (handled < kBurst) {
      waker.Wait();
      endpoint.RunPendingHandoffs();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kBurst);
  ::close(sender);
}
BENCHMARK(BM_EndpointHandOff)->UseManualTime();

std::set<std::string> Tasks() {
  std::set<std::string> tasks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    tasks.insert(entry.path().filename().string());
  }
  return tasks;
}

long VoluntarySwitches(const std::set<std::string>& tasks) {
  long sum = 0;
  for (const std::string& task : tasks) {
    std::ifstream status("/proc/self/task/" + task + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sum += std::stol(line.substr(24));
    }
  }
  return sum;
}

void BM_EndpointIdle(benchmark::State& state) {
  const char* configured = std::getenv("TAVELIN_IDLE_SECONDS");
  const int seconds = configured != nullptr ? std::atoi(configured) : 30;
  Waker waker;
  tavelin::UdpEndpoint endpoint(waker, [](std::string_view) {});
  for (auto _ : state) {
    const std::set<std::string> before = Tasks();
    ActivateOnFreePort(endpoint);
    std::set<std::string> listeners;
    for (const std::string& task : Tasks()) {
      if (!before.contains(task)) listeners.insert(task);
    }
    // Let the listeners reach their blocking receive first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long start = VoluntarySwitches(listeners);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long end = VoluntarySwitches(listeners);
    endpoint.Deactivate();
    state.SetIterationTime(seconds);
    state.counters["listener_threads"] = static_cast<double>(listeners.size());
    state.counters["voluntary_switches"] = static_cast<double>(end - start);
  }
}
BENCHMARK(BM_EndpointIdle)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
