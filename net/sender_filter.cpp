#include "net/sender_filter.hpp"

#include <algorithm>
#include <utility>

#include "net/broadcast_interfaces.hpp"

namespace tavelin::net {
namespace {

bool SamePrefix(const IpAddress& a, const IpAddress& b, unsigned prefix_length) {
  const unsigned whole_bytes = prefix_length / 8;
  if (!std::equal(a.bytes.begin(), a.bytes.begin() + whole_bytes, b.bytes.begin())) {
    return false;
  }
  const unsigned rest_bits = prefix_length % 8;
  if (rest_bits == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFFu << (8 - rest_bits));
  return (a.bytes[whole_bytes] & mask) == (b.bytes[whole_bytes] & mask);
}

bool IsIpv4Mapped(const IpAddress& address) {
  static constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0,    0,
                                                              0, 0, 0, 0, 0xFF, 0xFF};
  return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin());
}

// 169.254.0.0/16 and fe80::/10: on-link by definition.
bool IsLinkLocal(const IpAddress& address) {
  if (address.family == Family::kIPv4) return address.bytes[0] == 169 && address.bytes[1] == 254;
  return address.bytes[0] == 0xFE && (address.bytes[1] & 0xC0) == 0x80;
}

}  // namespace

bool IsLocalSender(const IpAddress& source, unsigned interface_index,
                   std::span<const InterfaceNetwork> networks) {
  if (IsIpv4Mapped(source)) {
    IpAddress v4{Family::kIPv4, {}};
    std::copy_n(source.bytes.begin() + 12, 4, v4.bytes.begin());
    return IsLocalSender(v4, interface_index, networks);
  }
  const auto arrived_on = [&](const InterfaceNetwork& network) {
    return network.index == interface_index;
  };
  // Nothing but this machine sends over loopback.
  if (std::any_of(networks.begin(), networks.end(), [&](const InterfaceNetwork& network) {
        return arrived_on(network) && network.loopback;
      })) {
    return true;
  }
  // A tunnel's far end writes whatever source it likes into it; whoever runs a VPN's server must
  // not write our clipboard. The local networks are the interfaces a copy goes out on.
  const std::vector<unsigned> broadcast_interfaces = BroadcastInterfaces(networks);
  if (std::find(broadcast_interfaces.begin(), broadcast_interfaces.end(), interface_index) ==
      broadcast_interfaces.end()) {
    return false;
  }
  if (IsLinkLocal(source)) return true;
  const unsigned bits = source.family == Family::kIPv4 ? 32 : 128;
  for (const InterfaceNetwork& network : networks) {
    if (!arrived_on(network) || network.address.family != source.family) continue;
    // A prefix of 0 would make the whole internet "attached"; such an entry vouches for its
    // own address only.
    const unsigned prefix =
        network.prefix_length == 0 ? bits : std::min(network.prefix_length, bits);
    if (SamePrefix(source, network.address, prefix)) return true;
  }
  return false;
}

bool SentAsBroadcast(const std::optional<Destination>& destination,
                     std::span<const InterfaceNetwork> networks) {
  // Where the system could not say where a datagram was sent, it may be a unicast from beyond a
  // router, with a source made up to pass the other wall: fail closed.
  if (!destination) return false;
  // IPv6 has no broadcast: whatever arrives over it was sent to one machine.
  if (destination->address.family != Family::kIPv4) return false;
  static constexpr IpAddress kLimitedBroadcast{Family::kIPv4, {255, 255, 255, 255}};
  if (destination->address == kLimitedBroadcast) return true;
  for (const InterfaceNetwork& network : networks) {
    // A /31 or /32 has no broadcast address; a /0 would make it the limited broadcast.
    if (network.index != destination->interface_index || network.address.family != Family::kIPv4 ||
        network.prefix_length == 0 || network.prefix_length > 30) {
      continue;
    }
    IpAddress subnet_broadcast = network.address;
    for (unsigned bit = network.prefix_length; bit < 32; ++bit) {
      subnet_broadcast.bytes[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    }
    if (destination->address == subnet_broadcast) return true;
  }
  return false;
}

SenderFilter::SenderFilter(Reader reader, Now now, Clock::duration max_age)
    : reader_(std::move(reader)), now_(std::move(now)), max_age_(max_age) {}

const std::optional<std::vector<InterfaceNetwork>>& SenderFilter::Kept(Clock::duration max_age) {
  const Clock::time_point now = now_();
  if (!read_at_ || now - *read_at_ >= max_age) {
    networks_ = reader_();
    read_at_ = now;
  }
  return networks_;
}

bool SenderFilter::Accept(const IpAddress& source, const std::optional<Destination>& destination) {
  std::lock_guard lock(mutex_);
  const auto& networks = Kept(max_age_);
  if (!networks) return SentAsBroadcast(destination, {});
  return SentAsBroadcast(destination, *networks) &&
         IsLocalSender(source, destination->interface_index, *networks);
}

std::optional<std::vector<InterfaceNetwork>> SenderFilter::Networks(Clock::duration max_age) {
  std::lock_guard lock(mutex_);
  return Kept(max_age);
}

}  // namespace tavelin::net
