#pragma once

// The desktop operations of Windows, under the names the main window uses on every desktop.

#include "platform/desktop_clipboard.hpp"
#include "platform/win32/application.hpp"
#include "platform/win32/form_window.hpp"
#include "platform/win32/front_session_watch.hpp"
#include "platform/win32/main_thread_link.hpp"
#include "platform/win32/popup_menu.hpp"
#include "platform/win32/session_lock.hpp"
#include "platform/win32/system_clipboard.hpp"
#include "platform/win32/timer.hpp"
#include "platform/win32/tray_icon.hpp"

namespace tavelin {

namespace desktop = win32;

}  // namespace tavelin
