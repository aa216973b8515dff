// clang-format off
#include <winsock2.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>

#include "net/system_message.hpp"
#include "net/udp_socket.hpp"
#include "sync/error.hpp"

namespace tavelin::net {
namespace {

// A send the system refuses shows the system's own message for its Winsock error number, as
// FormatMessageW gives it, not the number.
TEST(UdpSocketWin32, SendFailureShowsTheSystemsMessage) {
  auto socket = UdpSocket::Open(Family::kIPv4, true);
  ASSERT_TRUE(socket->Bind(0));
  // Loopback's broadcast address without the broadcast option: refused (WSAEACCES), and it
  // would not leave this machine either way.
  try {
    socket->SendTo(std::string("x"), "127.255.255.255", socket->LocalPort());
    FAIL() << "the send was not refused";
  } catch (const ESocketError& error) {
    const std::string text = error.what();
    EXPECT_EQ(text, win32::SystemErrorText(WSAEACCES));
    EXPECT_EQ(text.find("10013"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tavelin::net
