// Sets the clipboard of a Wayland session (data-control) with the given types and data, and
// serves them until another program replaces the selection; then it ends. For what wl-copy
// cannot do: several types at once (a text and the password managers' hint), or a source that
// never answers, or a burst of copies that must not depend on how fast processes start.
//
//   wl_offer [--hang] TYPE=HEX...
//   wl_offer --burst HEX...      each text in turn as a new selection, all in one request batch
//
// Prints "SET" once the compositor has announced the (last) selection. With --hang it prints
// "ASKED" for each request it keeps, and when it is replaced "CANCELLED waiting=N after=Mms":
// how many of those requests' readers were still waiting then, and how long after the first.
//
//   wl_offer --manager text|all
//
// A clipboard manager: takes every new selection over at once as its own, with the text only
// or with every type offered (Tavelin's own mark too), and serves it until the next one. Prints
// "READY", then "TOOK <hex of the text>" each time.
#include <unistd.h>
#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/wayland/pipe_transfer.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

using Types = std::vector<std::pair<std::string, std::string>>;

struct State {
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  std::vector<Types> selections;  // set in this order; the last one is served until replaced
  bool hang = false;
  bool cancelled = false;
  std::vector<int> held;
  std::chrono::steady_clock::time_point firstAsked;
};

// The listeners' data: which selection a source carries.
struct Source {
  State* state;
  const Types* types;
  bool last;
};

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto& state = *static_cast<State*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && state.seat == nullptr) {
    state.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    state.manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  }
}

void GlobalRemove(void*, wl_registry*, uint32_t) {}

void Send(void* data, zwlr_data_control_source_v1*, const char* type, int fd) {
  const auto& source = *static_cast<Source*>(data);
  if (source.state->hang) {
    if (source.state->held.empty()) source.state->firstAsked = std::chrono::steady_clock::now();
    source.state->held.push_back(fd);
    std::puts("ASKED");
    std::fflush(stdout);
    return;
  }
  for (const auto& [offered, content] : *source.types) {
    if (offered == type) tavelin::wayland::WriteAll(fd, content, std::chrono::seconds(10));
  }
  close(fd);
}

void Cancelled(void* data, zwlr_data_control_source_v1* source) {
  const auto& ours = *static_cast<Source*>(data);
  if (ours.last) ours.state->cancelled = true;
  zwlr_data_control_source_v1_destroy(source);
}

void Done(void*, wl_callback*, uint32_t) {
  std::puts("SET");
  std::fflush(stdout);
}

// ---- the manager ------------------------------------------------------------------------------

constexpr const char* kManagerMark = "application/x-test-manager";

struct Manager {
  wl_display* display = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  bool allTypes = false;
  std::vector<std::pair<zwlr_data_control_offer_v1*, std::set<std::string>>> offers;
  zwlr_data_control_offer_v1* pending = nullptr;  // the newest selection, still to take over
  // What our newest source serves; older sources are gone once cancelled.
  std::vector<std::pair<std::string, std::string>> served;
};

void OfferType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
  for (auto& [o, types] : static_cast<Manager*>(data)->offers) {
    if (o == offer) types.emplace(type);
  }
}

void ManagerDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto& m = *static_cast<Manager*>(data);
  static const zwlr_data_control_offer_v1_listener listener{OfferType};
  m.offers.push_back({offer, {}});
  zwlr_data_control_offer_v1_add_listener(offer, &listener, &m);
}

void ManagerSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto& m = *static_cast<Manager*>(data);
  if (m.pending != nullptr && m.pending != offer) {
    zwlr_data_control_offer_v1_destroy(m.pending);
    std::erase_if(m.offers, [&](const auto& o) { return o.first == m.pending; });
  }
  m.pending = offer;
}

void ManagerPrimary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto& m = *static_cast<Manager*>(data);
  if (offer == nullptr) return;
  zwlr_data_control_offer_v1_destroy(offer);
  std::erase_if(m.offers, [&](const auto& o) { return o.first == offer; });
}

void ManagerFinished(void*, zwlr_data_control_device_v1*) {}

void ServeSend(void* data, zwlr_data_control_source_v1* source, const char* type, int fd) {
  auto& m = *static_cast<Manager*>(data);
  (void)source;
  for (const auto& [offered, content] : m.served) {
    if (offered == type) tavelin::wayland::WriteAll(fd, content, std::chrono::seconds(2));
  }
  close(fd);
}

void ServeCancelled(void*, zwlr_data_control_source_v1* source) {
  zwlr_data_control_source_v1_destroy(source);
}

std::string Read(Manager& m, zwlr_data_control_offer_v1* offer, const std::string& type) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  zwlr_data_control_offer_v1_receive(offer, type.c_str(), ends[1]);
  close(ends[1]);
  wl_display_flush(m.display);
  const auto read = tavelin::wayland::ReadAll(ends[0], 1 << 20, std::chrono::seconds(2));
  close(ends[0]);
  return read.data;
}

std::string Hex(const std::string& bytes) {
  std::string hex;
  char digits[3];
  for (const char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x",
                  static_cast<unsigned>(static_cast<unsigned char>(c)));
    hex += digits;
  }
  return hex;
}

// Takes the pending selection over, unless it is our own or holds no text.
void TakeOver(Manager& m) {
  zwlr_data_control_offer_v1* offer = std::exchange(m.pending, nullptr);
  if (offer == nullptr) return;
  std::set<std::string> types;
  for (const auto& [o, t] : m.offers) {
    if (o == offer) types = t;
  }
  std::erase_if(m.offers, [&](const auto& o) { return o.first == offer; });
  std::vector<std::pair<std::string, std::string>> content;
  std::string text;
  if (!types.contains(kManagerMark)) {
    for (const std::string& type : types) {
      const bool isText = type == "text/plain;charset=utf-8" || type == "text/plain" ||
                          type == "UTF8_STRING" || type == "TEXT" || type == "STRING";
      if (!isText && !m.allTypes) continue;
      content.emplace_back(type, Read(m, offer, type));
      if (isText && text.empty()) text = content.back().second;
    }
  }
  zwlr_data_control_offer_v1_destroy(offer);
  if (content.empty()) return;
  m.served = std::move(content);
  auto* source = zwlr_data_control_manager_v1_create_data_source(m.manager);
  for (const auto& [type, bytes] : m.served)
    zwlr_data_control_source_v1_offer(source, type.c_str());
  zwlr_data_control_source_v1_offer(source, kManagerMark);
  static const zwlr_data_control_source_v1_listener listener{ServeSend, ServeCancelled};
  zwlr_data_control_source_v1_add_listener(source, &listener, &m);
  zwlr_data_control_device_v1_set_selection(m.device, source);
  wl_display_flush(m.display);
  std::printf("TOOK %s\n", Hex(text).c_str());
  std::fflush(stdout);
}

int RunManager(wl_display* display, State& state, bool allTypes) {
  Manager m;
  m.display = display;
  m.manager = state.manager;
  m.allTypes = allTypes;
  m.device = zwlr_data_control_manager_v1_get_data_device(state.manager, state.seat);
  static const zwlr_data_control_device_v1_listener listener{ManagerDataOffer, ManagerSelection,
                                                             ManagerFinished, ManagerPrimary};
  zwlr_data_control_device_v1_add_listener(m.device, &listener, &m);
  wl_display_roundtrip(display);
  // What was there before the start is not taken over.
  if (m.pending != nullptr) {
    zwlr_data_control_offer_v1_destroy(std::exchange(m.pending, nullptr));
    m.offers.clear();
  }
  std::puts("READY");
  std::fflush(stdout);
  while (wl_display_dispatch(display) >= 0) TakeOver(m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  State state;
  std::string manager;
  const bool burst = argc > 1 && std::strcmp(argv[1], "--burst") == 0;
  if (burst) {
    for (int i = 2; i < argc; ++i) {
      const std::string text = FromHex(argv[i]);
      state.selections.push_back({{"text/plain;charset=utf-8", text}, {"text/plain", text}});
    }
  } else {
    state.selections.emplace_back();
  }
  for (int i = 1; i < argc && !burst; ++i) {
    if (std::strcmp(argv[i], "--manager") == 0 && i + 1 < argc) {
      manager = argv[++i];
      continue;
    }
    const std::string arg = argv[i];
    if (arg == "--hang") {
      state.hang = true;
      continue;
    }
    const auto equals = arg.rfind('=');  // types may hold "=" themselves
    if (equals == std::string::npos) {
      state.selections.clear();
      break;
    }
    state.selections[0].emplace_back(arg.substr(0, equals), FromHex(arg.substr(equals + 1)));
  }
  if (state.selections.empty()) {
    std::fprintf(stderr,
                 "usage: wl_offer [--hang] TYPE=HEX... | --burst HEX... | --manager text|all\n");
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return 1;
  const wl_registry_listener registryListener{Global, GlobalRemove};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, &state);
  wl_display_roundtrip(display);
  if (state.seat == nullptr || state.manager == nullptr) return 1;
  if (!manager.empty()) return RunManager(display, state, manager == "all");

  auto* device = zwlr_data_control_manager_v1_get_data_device(state.manager, state.seat);
  const zwlr_data_control_source_v1_listener sourceListener{Send, Cancelled};
  std::vector<Source> sources;
  sources.reserve(state.selections.size());
  // Nothing is flushed before the loop below: a burst reaches the compositor in one go.
  for (const Types& types : state.selections) {
    sources.push_back({&state, &types, &types == &state.selections.back()});
    auto* source = zwlr_data_control_manager_v1_create_data_source(state.manager);
    for (const auto& [type, content] : types) {
      zwlr_data_control_source_v1_offer(source, type.c_str());
    }
    zwlr_data_control_source_v1_add_listener(source, &sourceListener, &sources.back());
    zwlr_data_control_device_v1_set_selection(device, source);
  }
  const wl_callback_listener doneListener{Done};
  wl_callback_add_listener(wl_display_sync(display), &doneListener, nullptr);
  while (!state.cancelled && wl_display_dispatch(display) >= 0) {
  }
  if (state.hang) {
    // A pipe whose reader has closed its end reports an error on ours.
    int waiting = 0;
    for (const int fd : state.held) {
      pollfd p{fd, 0, 0};
      if (poll(&p, 1, 0) >= 0 && (p.revents & POLLERR) == 0) ++waiting;
    }
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - state.firstAsked);
    std::printf("CANCELLED waiting=%d after=%lldms\n", waiting,
                static_cast<long long>(since.count()));
    std::fflush(stdout);
  }
  for (const int fd : state.held) close(fd);
  wl_display_disconnect(display);
  return 0;
}
