#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace tavelin::win32 {

// A window on a thread of its own that stops handling messages, as a program that hangs does:
// once `start` has run on its thread, until Resume() or until a generous time has run out (so a
// test of code that waits for it ends all the same, and fails). Its messages go to `handler`
// on that thread; what it leaves unanswered goes to DefWindowProcW.
class HungWindow {
 public:
  using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

  HungWindow(std::function<void(HWND)> start, Handler handler) : handler_(std::move(handler)) {
    std::promise<HWND> created;
    std::future<HWND> window = created.get_future();
    thread_ = std::thread([this, start = std::move(start), &created] {
      const HWND self = MakeWindow();
      start(self);
      created.set_value(self);
      // Hangs: no message is looked at.
      gaveUp_ =
          release_.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::timeout;
      Pump();
      drained_.set_value();
      while (!stop_) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        Pump();
      }
      DestroyWindow(self);
    });
    handle_ = window.get();
  }

  ~HungWindow() {
    Resume();
    stop_ = true;
    thread_.join();
  }

  HungWindow(const HungWindow&) = delete;
  HungWindow& operator=(const HungWindow&) = delete;

  HWND handle() const { return handle_; }

  // Resume() has not been called yet, and the time has not run out.
  bool Hangs() const { return !resumed_ && !gaveUp_; }

  // Handles messages again; returns once those that queued meanwhile have been handled.
  void Resume() {
    if (resumed_) return;
    resumed_ = true;
    release_.set_value();
    drained_.get_future().wait();
  }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<HungWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      if (const std::optional<LRESULT> result = self->handler_(window, message, wParam, lParam))
        return *result;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  HWND MakeWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TavelinTestHungWindow";
    RegisterClassW(&windowClass);
    // Top-level: a clipboard owner and a member of the viewer chain.
    const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10,
                                        10, nullptr, nullptr, windowClass.hInstance, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return window;
  }

  static void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }

  Handler handler_;
  HWND handle_ = nullptr;
  std::promise<void> release_, drained_;
  std::atomic<bool> resumed_ = false, gaveUp_ = false, stop_ = false;
  std::thread thread_;
};

}  // namespace tavelin::win32
