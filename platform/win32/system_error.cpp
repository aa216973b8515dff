/*
 * Throws the last error's text; call it before another API call replaces that code.
 */
#include "platform/win32/system_error.hpp"

#include "sync/error.hpp"

namespace tavelin::win32 {

void ThrowLastError() {
  throw Error(SystemErrorText(GetLastError()));
}

}  // namespace tavelin::win32
