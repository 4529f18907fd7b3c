#pragma once
// The system's host-name resolution for outgoing stream connections: a
// "host:port" text to the socket addresses to try, in the system's order.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace lav::platform {

enum class AddressFamily { Ipv4, Ipv6 };

struct SocketAddress {
  AddressFamily family = AddressFamily::Ipv4;
  // The address in network order: the first four bytes for IPv4.
  std::array<std::uint8_t, 16> bytes{};
  std::uint16_t port = 0;
  // IPv6 only, as the resolution delivered them.
  std::uint32_t flow_info = 0;
  std::uint32_t scope_id = 0;
  bool operator==(const SocketAddress&) const = default;
};

// "192.0.2.1:443", "[2001:db8::1]:443" ("[fe80::1%3]:443" with a scope).
std::string to_string(const SocketAddress& address);

// Resolves "host:port". A literal socket address (dotted IPv4, or IPv6 in
// square brackets, then ":" and the port) gives that one address without a
// query. Any other text is split at its last colon; the port must be a
// decimal number from 0 to 65535, and the host is looked up for stream
// connections of either family, each IPv4 or IPv6 entry of the answer
// becoming one address with that port, in the answer's order. Fails with
// the resolution's own words: a text without a colon, a bad port, a name
// that cannot be resolved. An answer without addresses is an empty list.
Result<std::vector<SocketAddress>> lookup_host(const std::string& host_and_port);

}  // namespace lav::platform
