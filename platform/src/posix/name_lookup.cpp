// Host names through getaddrinfo; literal addresses through inet_pton.
#include "platform/name_lookup.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/file_system.hpp"

namespace lav::platform {

namespace {

// A decimal number from 0 to 65535, digits only.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Five digits are all that 65535 needs, so the sum below stays within 99999 and cannot overflow.
  // Extra leading zeros are refused with it: "000080" is not a port.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A literal socket address: "a.b.c.d:port" or "[v6]:port", the IPv6 part
// optionally with a numeric scope ("%3").
std::optional<SocketAddress> parse_literal(const std::string& text) {
  SocketAddress out;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // In "[::1]:80" the bracket closes at index 4, index 5 must be the colon, and the port is read
    // from index 6. A bracket at the very end fails the size test before text[close + 1] is read.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    std::string host = text.substr(1, close - 1);
    const auto port = parse_port(std::string_view(text).substr(close + 2));
    if (!port) return std::nullopt;
    const auto percent = host.find('%');
    if (percent != std::string::npos) {
      const std::string scope = host.substr(percent + 1);
      host.resize(percent);
      // Ten digits hold any 32-bit number and keep the 64-bit sum from overflowing; the range
      // itself is checked after the loop.
      if (scope.empty() || scope.size() > 10) return std::nullopt;
      std::uint64_t value = 0;
      for (char c : scope) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (value > 0xffffffffull) return std::nullopt;
      out.scope_id = static_cast<std::uint32_t>(value);
    }
    in6_addr a6{};
    // inet_pton knows no scope suffix, which is why "%3" was cut off the host first.
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) return std::nullopt;
    out.family = AddressFamily::Ipv6;
    std::memcpy(out.bytes.data(), &a6, 16);
    out.port = *port;
    return out;
  }
  // The first colon, so an IPv6 address without brackets ends here: "::1:80" leaves ":1:80" as the
  // port text, which is not all digits.
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto port = parse_port(std::string_view(text).substr(colon + 1));
  if (!port) return std::nullopt;
  in_addr a4{};
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &a4) != 1) return std::nullopt;
  out.family = AddressFamily::Ipv4;
  std::memcpy(out.bytes.data(), &a4, 4);
  out.port = *port;
  return out;
}

struct AddrInfoFree {
  void operator()(addrinfo* a) const noexcept { freeaddrinfo(a); }
};

}  // namespace

// Writes the form parse_literal reads: fe80::1 with scope 3 and port 80 becomes "[fe80::1%3]:80".
// A scope of 0 is left out, and flow_info is not part of the text.
std::string to_string(const SocketAddress& address) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (address.family == AddressFamily::Ipv4) {
    inet_ntop(AF_INET, address.bytes.data(), buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(address.port);
  }
  inet_ntop(AF_INET6, address.bytes.data(), buf, sizeof buf);
  std::string out = "[" + std::string(buf);
  if (address.scope_id != 0) out += "%" + std::to_string(address.scope_id);
  return out + "]:" + std::to_string(address.port);
}

Result<std::vector<SocketAddress>> lookup_host(const std::string& host_and_port) {
  // A literal is answered without asking the resolver. A text that is not one is no error yet,
  // since it may be a host name.
  if (auto literal = parse_literal(host_and_port)) return std::vector<SocketAddress>{*literal};

  // The last colon here, unlike in parse_literal: "::1:80" gives the host "::1" and port 80, and
  // getaddrinfo reads numeric hosts too.
  const auto colon = host_and_port.rfind(':');
  if (colon == std::string::npos) return fail_text("invalid socket address");
  const auto port = parse_port(std::string_view(host_and_port).substr(colon + 1));
  if (!port) return fail_text("invalid port value");
  const std::string host = host_and_port.substr(0, colon);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means the reason is in errno; the other codes have their own texts.
    if (rc == EAI_SYSTEM) return errno_error();
    return fail_text(gai_strerror(rc));
  }
  // Owns the list from here on, so it is freed however the function is left; the loop only walks
  // it through `found`.
  std::unique_ptr<addrinfo, AddrInfoFree> answer(found);

  std::vector<SocketAddress> out;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    SocketAddress s;
    // The port comes from the text, because getaddrinfo was given no service.
    s.port = *port;
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sin{};
      std::memcpy(&sin, a->ai_addr, sizeof sin);
      s.family = AddressFamily::Ipv4;
      std::memcpy(s.bytes.data(), &sin.sin_addr, 4);
    } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 sin6{};
      std::memcpy(&sin6, a->ai_addr, sizeof sin6);
      s.family = AddressFamily::Ipv6;
      std::memcpy(s.bytes.data(), &sin6.sin6_addr, 16);
      // The flow field arrives in network byte order and is kept in host order; the scope is
      // already in host order.
      s.flow_info = ntohl(sin6.sin6_flowinfo);
      s.scope_id = sin6.sin6_scope_id;
    } else {
      continue;  // another family
    }
    out.push_back(s);
  }
  // Keeps the resolver's order. The list is empty, and still a success, when no entry was of a
  // known family.
  return out;
}

}  // namespace lav::platform
