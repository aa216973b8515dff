/*
 * Plays a second Wayland client that sets and observes the selection through the data-control
 * protocol. The constructor connects and does its roundtrips on the calling thread; after that Run
 * reads and dispatches events on its own thread, while Copy sends requests from the test's. The
 * two meet under mutex_: the callbacks gather an offer's types and publish them in
 * selectionTypes_, and a waiting test sleeps on announced_ until the type it wants is there.
 */
#include "foreign_client.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>

#include "platform/wayland/pipe_transfer.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace tavelin::wayland {

using namespace std::chrono_literals;

// Listeners hold a raw pointer to this, so its address must not change: sources_ keeps it behind a
// unique_ptr and frees it only after the thread has ended.
struct ForeignClient::Source {
  ForeignClient* owner;
  zwlr_data_control_source_v1* proxy;
  Types types;
  bool hang;
};

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
};

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto& globals = *static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals.seat == nullptr) {
    globals.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    globals.manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  }
}

void GlobalRemove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener{Global, GlobalRemove};

}  // namespace

constexpr zwlr_data_control_device_v1_listener kDeviceListener{
    ForeignClient::DataOffer, ForeignClient::Selection, ForeignClient::Finished,
    ForeignClient::PrimarySelection};
constexpr zwlr_data_control_offer_v1_listener kOfferListener{ForeignClient::OfferType};
constexpr zwlr_data_control_source_v1_listener kSourceListener{ForeignClient::Send,
                                                               ForeignClient::Cancelled};

ForeignClient::ForeignClient() {
  display_ = wl_display_connect(nullptr);
  if (display_ == nullptr) {
    ADD_FAILURE() << "no Wayland display";
    return;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display_);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display_);
  // The listener writes into the local `globals`, so the registry must be gone before the
  // constructor returns. The roundtrip before has already delivered the globals.
  wl_registry_destroy(registry);
  seat_ = globals.seat;
  manager_ = globals.manager;
  if (seat_ == nullptr || manager_ == nullptr) {
    ADD_FAILURE() << "the compositor offers no data-control";
    return;
  }
  device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
  zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
  // Handles the selection announced for a new device here, before a second thread dispatches
  // events.
  wl_display_roundtrip(display_);
  stop_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
}

ForeignClient::~ForeignClient() {
  // Not joinable when the constructor returned early; the null checks below cover the same case.
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // Makes stop_ readable, which wakes the poll in Run that has no timeout. After the join no
    // callback runs, so the rest is released without the lock.
    EXPECT_EQ(write(stop_, &one, sizeof one), 8);
    thread_.join();
  }
  for (const int fd : held_) close(fd);
  for (auto& source : sources_) zwlr_data_control_source_v1_destroy(source->proxy);
  if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
  if (manager_ != nullptr) zwlr_data_control_manager_v1_destroy(manager_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (display_ != nullptr) wl_display_disconnect(display_);
  if (stop_ >= 0) close(stop_);
}

// Requests go out from the test's thread; events are read and handled only here.
void ForeignClient::Run() {
  for (;;) {
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    // Sends what the callbacks requested, such as destroying an offer, before the thread sleeps.
    wl_display_flush(display_);
    pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {stop_, POLLIN, 0}};
    poll(fds, 2, -1);
    if (fds[1].revents != 0) {
      // A successful prepare_read must be followed by a read or a cancel, also on the way out.
      wl_display_cancel_read(display_);
      return;
    }
    if (fds[0].revents != 0) {
      if (wl_display_read_events(display_) < 0) return;
    } else {
      wl_display_cancel_read(display_);
    }
    wl_display_dispatch_pending(display_);
  }
}

void ForeignClient::Copy(const Types& types, bool hang) {
  std::string mark;
  {
    const std::lock_guard lock(mutex_);
    // A type unique to this copy, such as application/x-test-copy-1 for the first, tells its
    // announcement from that of an earlier copy with the same types.
    mark = "application/x-test-copy-" + std::to_string(++copies_);
    auto source = std::make_unique<Source>(
        Source{this, zwlr_data_control_manager_v1_create_data_source(manager_), types, hang});
    for (const auto& [type, data] : types) {
      zwlr_data_control_source_v1_offer(source->proxy, type.c_str());
    }
    zwlr_data_control_source_v1_offer(source->proxy, mark.c_str());
    // Added before the source becomes the selection, so that no request for its data can come in
    // without a listener.
    zwlr_data_control_source_v1_add_listener(source->proxy, &kSourceListener, source.get());
    zwlr_data_control_device_v1_set_selection(device_, source->proxy);
    sources_.push_back(std::move(source));
  }
  // Run may already be asleep in poll and would not flush until the next event. The lock is
  // released by now because the wait below takes it again.
  wl_display_flush(display_);
  ASSERT_TRUE(WaitForSelectionOffering(mark, 10s)) << "the compositor did not announce a copy";
}

bool ForeignClient::WaitForSelectionOffering(const std::string& type,
                                             std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The condition is checked before sleeping, so a selection announced before the call counts too.
  return announced_.wait_for(lock, timeout, [&] { return selectionTypes_.contains(type); });
}

void ForeignClient::DataOffer(void* data, zwlr_data_control_device_v1*,
                              zwlr_data_control_offer_v1* offer) {
  auto& self = *static_cast<ForeignClient*>(data);
  const std::lock_guard lock(self.mutex_);
  // An offer's types follow one by one after this event; clearing first keeps those of the
  // previous offer out.
  self.introducing_.clear();
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, &self);
}

void ForeignClient::OfferType(void* data, zwlr_data_control_offer_v1*, const char* type) {
  auto& self = *static_cast<ForeignClient*>(data);
  const std::lock_guard lock(self.mutex_);
  self.introducing_.insert(type);
}

void ForeignClient::Selection(void* data, zwlr_data_control_device_v1*,
                              zwlr_data_control_offer_v1* offer) {
  auto& self = *static_cast<ForeignClient*>(data);
  {
    const std::lock_guard lock(self.mutex_);
    // A null offer means the selection was emptied, and the set becomes empty with it.
    self.selectionTypes_ = offer != nullptr ? self.introducing_ : std::set<std::string>{};
  }
  if (offer != nullptr) zwlr_data_control_offer_v1_destroy(offer);
  self.announced_.notify_all();
}

void ForeignClient::PrimarySelection(void*, zwlr_data_control_device_v1*,
                                     zwlr_data_control_offer_v1* offer) {
  if (offer != nullptr) zwlr_data_control_offer_v1_destroy(offer);
}

void ForeignClient::Finished(void*, zwlr_data_control_device_v1*) {}

// The descriptor is ours to close. The mark type is not in `types`, so a request for it gets an
// empty transfer.
void ForeignClient::Send(void* data, zwlr_data_control_source_v1*, const char* type, int fd) {
  auto& source = *static_cast<Source*>(data);
  if (source.hang) {
    const std::lock_guard lock(source.owner->mutex_);
    // Kept open, so the reader sees neither data nor an end until the destructor closes it.
    source.owner->held_.push_back(fd);
    return;
  }
  for (const auto& [offered, content] : source.types) {
    // Runs on the event thread without the lock; a slow reader holds up further events for as long
    // as WriteAll waits.
    if (offered == type) WriteAll(fd, content, 10s);
  }
  close(fd);
}

void ForeignClient::Cancelled(void*, zwlr_data_control_source_v1*) {}

}  // namespace tavelin::wayland
