#pragma once

#include <stdexcept>
#include <string>

namespace tavelin {

// Every error the program raises carries its German text (UTF-8) and the name of its class,
// which the fatal start-up box shows.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual const char* ClassName() const noexcept { return "Exception"; }
};

#define TAVELIN_ERROR_CLASS(Name, Base)                               \
  class Name : public Base {                                          \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  }

// A message ID that is not a decimal 64-bit integer.
TAVELIN_ERROR_CLASS(EConvertError, Error);
// The clipboard could not be opened; it was left untouched.
TAVELIN_ERROR_CLASS(EClipboardException, Error);
// The clipboard was emptied but the text could not be stored.
TAVELIN_ERROR_CLASS(EOutOfResources, Error);
// Any failure of the socket layer.
TAVELIN_ERROR_CLASS(ESocketError, Error);
// The sync port is taken, typically by a second instance.
TAVELIN_ERROR_CLASS(ECouldNotBindSocket, ESocketError);
// A datagram larger than the socket layer accepts.
TAVELIN_ERROR_CLASS(EPackageTooBig, ESocketError);
// The socket layer sent only part of a datagram.
TAVELIN_ERROR_CLASS(ENotAllBytesSent, ESocketError);

#undef TAVELIN_ERROR_CLASS

// Raised by the socket layer and by the check before a text is copied.
inline constexpr char kPackageTooBigText[] = "Package zu groß.";

}  // namespace tavelin
