// Sets the clipboard of a Wayland session (data-control) with the given types and data, and
// serves them until another program replaces the selection; then it ends. For what wl-copy
// cannot do: several types at once (a text and the password managers' hint), or a source that
// never answers, or a burst of copies that must not depend on how fast processes start.
//
//   wl_offer [--hang] TYPE=HEX...
//   wl_offer --burst HEX...      each text in turn as a new selection, all in one request batch
//
// Prints "SET" once the compositor has announced the (last) selection.
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstring>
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
    source.state->held.push_back(fd);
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

}  // namespace

int main(int argc, char** argv) {
  State state;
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
    std::fprintf(stderr, "usage: wl_offer [--hang] TYPE=HEX... | wl_offer --burst HEX...\n");
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return 1;
  const wl_registry_listener registryListener{Global, GlobalRemove};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, &state);
  wl_display_roundtrip(display);
  if (state.seat == nullptr || state.manager == nullptr) return 1;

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
  for (const int fd : state.held) close(fd);
  wl_display_disconnect(display);
  return 0;
}
