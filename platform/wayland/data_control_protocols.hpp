/*
 * Turns two sets of generated C functions into two structs with the same member names, so a
 * template can take either as its type parameter and each call is resolved at compile time. The
 * structs hold no state and are never instantiated: the generated proxy pointers go in and out as
 * they are, and their holder passes each to Destroy. Control starts at a Manager, which gives the
 * Device of a seat and creates Sources; a Source gets its types through AddType and is then handed
 * to SetSelection. No function here creates an Offer, since those arrive through the device's
 * listener.
 */
#pragma once

// The data-control protocol exists under two names: the wlroots one (zwlr_data_control_*_v1)
// that Sway, Hyprland and KDE Plasma offer, and its standardised copy (ext_data_control_*_v1)
// in newer compositors. Both have the same requests and events in the same order. Each name gets
// one of these structs, so that the clipboard is written once, as a template over them.

#include <wayland-client.h>

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

// `p` is pasted into each name, so with ext_data_control `p##_manager_v1` becomes
// ext_data_control_manager_v1. Listen and Destroy are overloads chosen by the pointer type, which
// works because the generated types are distinct structs. Listen stores the address of the
// listener table without copying it, so the table must outlive the proxy, and a proxy takes only
// one listener. UserData returns the `data` pointer given to Listen for that offer. Receive sends
// a duplicate of `fd`, so the caller still has to close its own. The closing semicolon comes from
// the place of use.
#define TAVELIN_DATA_CONTROL_PROTOCOL(Name, p)                                                     \
  struct Name {                                                                                    \
    using Manager = p##_manager_v1;                                                                \
    using Device = p##_device_v1;                                                                  \
    using Source = p##_source_v1;                                                                  \
    using Offer = p##_offer_v1;                                                                    \
    using DeviceListener = p##_device_v1_listener;                                                 \
    using SourceListener = p##_source_v1_listener;                                                 \
    using OfferListener = p##_offer_v1_listener;                                                   \
    static const wl_interface& ManagerInterface() { return p##_manager_v1_interface; }             \
    static Device* GetDevice(Manager* m, wl_seat* seat) {                                          \
      return p##_manager_v1_get_data_device(m, seat);                                              \
    }                                                                                              \
    static Source* CreateSource(Manager* m) { return p##_manager_v1_create_data_source(m); }       \
    static void SetSelection(Device* d, Source* s) { p##_device_v1_set_selection(d, s); }          \
    static void AddType(Source* s, const char* type) { p##_source_v1_offer(s, type); }             \
    static void Receive(Offer* o, const char* type, int fd) { p##_offer_v1_receive(o, type, fd); } \
    static void Listen(Device* d, const DeviceListener* l, void* data) {                           \
      p##_device_v1_add_listener(d, l, data);                                                      \
    }                                                                                              \
    static void Listen(Source* s, const SourceListener* l, void* data) {                           \
      p##_source_v1_add_listener(s, l, data);                                                      \
    }                                                                                              \
    static void Listen(Offer* o, const OfferListener* l, void* data) {                             \
      p##_offer_v1_add_listener(o, l, data);                                                       \
    }                                                                                              \
    static void* UserData(Offer* o) { return p##_offer_v1_get_user_data(o); }                      \
    static void Destroy(Manager* m) { p##_manager_v1_destroy(m); }                                 \
    static void Destroy(Device* d) { p##_device_v1_destroy(d); }                                   \
    static void Destroy(Source* s) { p##_source_v1_destroy(s); }                                   \
    static void Destroy(Offer* o) { p##_offer_v1_destroy(o); }                                     \
  }

namespace tavelin::wayland {

// The members are ordinary functions, not templates, so each pasted name must exist in the
// generated headers even if nobody calls it; a request added to the macro has to be present in
// both protocols.
TAVELIN_DATA_CONTROL_PROTOCOL(WlrDataControl, zwlr_data_control);
TAVELIN_DATA_CONTROL_PROTOCOL(ExtDataControl, ext_data_control);

}  // namespace tavelin::wayland

#undef TAVELIN_DATA_CONTROL_PROTOCOL
