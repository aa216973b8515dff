// Sets the clipboard of a Wayland session (data-control) with the given types and data, and
// serves them until another program replaces the selection; then it ends. For what wl-copy
// cannot do: several types at once (a text and the password managers' hint), or a source that
// never answers, or several selections one right after the other from one process (a burst of
// copies within the settle delay, which separate processes cannot promise on a busy machine).
//
//   wl_offer [--hang] TYPE=HEX... [-- TYPE=HEX...]...
//
// Each group after a "--" replaces the selection before it at once. Prints "SET" once the
// compositor has announced the last selection, and serves until that one is replaced.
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

struct Source {
  std::vector<std::pair<std::string, std::string>> types;
  zwlr_data_control_source_v1* source = nullptr;
  bool hang = false;
  bool cancelled = false;
  std::vector<int> held;
};

struct State {
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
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
  auto& state = *static_cast<Source*>(data);
  if (state.hang) {
    state.held.push_back(fd);
    return;
  }
  for (const auto& [offered, content] : state.types) {
    if (offered == type) tavelin::wayland::WriteAll(fd, content, std::chrono::seconds(10));
  }
  close(fd);
}

void Cancelled(void* data, zwlr_data_control_source_v1*) {
  static_cast<Source*>(data)->cancelled = true;
}

void Done(void*, wl_callback*, uint32_t) {
  std::puts("SET");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  State state;
  std::vector<Source> sources(1);
  bool hang = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hang") {
      hang = true;
      continue;
    }
    if (arg == "--") {
      sources.emplace_back();
      continue;
    }
    const auto equals = arg.rfind('=');  // types may hold "=" themselves
    if (equals == std::string::npos) {
      std::fprintf(stderr, "usage: wl_offer [--hang] TYPE=HEX... [-- TYPE=HEX...]...\n");
      return 2;
    }
    sources.back().types.emplace_back(arg.substr(0, equals), FromHex(arg.substr(equals + 1)));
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
  for (Source& source : sources) {
    source.hang = hang;
    source.source = zwlr_data_control_manager_v1_create_data_source(state.manager);
    for (const auto& [type, content] : source.types) {
      zwlr_data_control_source_v1_offer(source.source, type.c_str());
    }
    zwlr_data_control_source_v1_add_listener(source.source, &sourceListener, &source);
    zwlr_data_control_device_v1_set_selection(device, source.source);
  }
  wl_display_flush(display);
  const wl_callback_listener doneListener{Done};
  wl_callback_add_listener(wl_display_sync(display), &doneListener, nullptr);
  while (!sources.back().cancelled && wl_display_dispatch(display) >= 0) {
  }
  for (const Source& source : sources) {
    for (const int fd : source.held) close(fd);
  }
  wl_display_disconnect(display);
  return 0;
}
