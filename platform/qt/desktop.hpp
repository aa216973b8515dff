#pragma once

// The desktop operations of Qt, under the names the main window uses on every desktop.

#include <memory>

#include "platform/desktop_clipboard.hpp"
#include "platform/qt/application.hpp"
#include "platform/qt/clipboard.hpp"
#include "platform/qt/form_window.hpp"
#include "platform/qt/front_session_watch.hpp"
#include "platform/qt/main_thread_link.hpp"
#include "platform/qt/popup_menu.hpp"
#include "platform/qt/session_lock.hpp"
#include "platform/qt/tick_count.hpp"
#include "platform/qt/timer.hpp"
#include "platform/qt/tray_icon.hpp"

namespace tavelin {

namespace desktop = qt;

}  // namespace tavelin
