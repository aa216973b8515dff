// The do-nothing program that Tavelin's footprint is measured against: a Win32 GUI program
// with one hidden window and a message loop, built and started the same way as Tavelin. It
// ends when its window gets WM_CLOSE.
#include <windows.h>

namespace {

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WndProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"IdleWindow";
  RegisterClassW(&windowClass);
  CreateWindowExW(0, windowClass.lpszClassName, L"Idle", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                  nullptr, instance, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
