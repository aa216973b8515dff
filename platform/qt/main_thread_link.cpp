/*
 * Queues one onWake_ run per call; several wakes are not merged.
 */
#include "platform/qt/main_thread_link.hpp"

namespace tavelin::qt {

void MainThreadLink::WakeMainThread() {
  QMetaObject::invokeMethod(
      &context_, [this] { onWake_(); }, Qt::QueuedConnection);
}

}  // namespace tavelin::qt
