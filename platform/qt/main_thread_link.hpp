#pragma once

#include <QObject>

#include <functional>

#include "net/udp_endpoint.hpp"

namespace tavelin::qt {

// How the endpoint's listener threads reach the main thread: a queued call on the event loop.
// It must outlive the endpoint, whose destruction joins the listeners; a call still queued when
// it goes is dropped with it.
class MainThreadLink final : public MainThreadWaker {
 public:
  explicit MainThreadLink(std::function<void()> onWake) : onWake_(std::move(onWake)) {}

  // Any thread; never blocks.
  void WakeMainThread() override;

 private:
  std::function<void()> onWake_;
  QObject context_;
};

}  // namespace tavelin::qt
