#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct wl_display;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace tavelin::wayland {

// Another program on the same Wayland session, for tests: it sets the clipboard with whatever
// types and data a test needs (wl-copy offers only one), can play a source that never answers,
// and sees every selection the compositor announces. Its events are handled on a thread of its
// own, so it answers while the test's thread waits on Tavelin's clipboard.
class ForeignClient {
 public:
  using Types = std::vector<std::pair<std::string, std::string>>;  // type, data

  ForeignClient();  // on WAYLAND_DISPLAY; fails the test without data-control
  ~ForeignClient();
  ForeignClient(const ForeignClient&) = delete;
  ForeignClient& operator=(const ForeignClient&) = delete;

  // Sets the clipboard and waits until the compositor has announced it. A hanging source keeps
  // every request open and never writes.
  void Copy(const Types& types, bool hang = false);
  void CopyText(const std::string& utf8) { Copy({{"text/plain;charset=utf-8", utf8}}); }
  // Waits until the compositor has announced a selection that offers `type`.
  bool WaitForSelectionOffering(const std::string& type, std::chrono::milliseconds timeout);

  // The compositor's events (the listener tables in the .cpp name them).
  static void DataOffer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*);
  static void Selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*);
  static void Finished(void*, zwlr_data_control_device_v1*);
  static void PrimarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*);
  static void OfferType(void*, zwlr_data_control_offer_v1*, const char*);
  static void Send(void*, zwlr_data_control_source_v1*, const char*, int);
  static void Cancelled(void*, zwlr_data_control_source_v1*);

 private:
  struct Source;
  void Run();

  wl_display* display_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  int stop_ = -1;  // eventfd that ends the thread

  std::mutex mutex_;
  std::condition_variable announced_;
  std::set<std::string> selectionTypes_;  // of the newest announced selection
  std::set<std::string> introducing_;     // types of the offer being introduced
  std::vector<std::unique_ptr<Source>> sources_;
  std::vector<int> held_;  // requests a hanging source never answers
  int copies_ = 0;
  std::thread thread_;
};

}  // namespace tavelin::wayland
