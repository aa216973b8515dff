#pragma once

// SystemMessage and SystemErrorText, shared with the sockets.
#include "net/system_message.hpp"

namespace tavelin::win32 {

// Throws tavelin::Error with the system's text for GetLastError(); for calls that cannot
// reasonably fail, such as creating a hidden window.
[[noreturn]] void ThrowLastError();

}  // namespace tavelin::win32
