#pragma once
// The address order for the program's outgoing connections: every IPv4
// address ahead of every IPv6 one, each family in the order the system's
// resolution gave. Meant for the HTTPS client of the model download, which
// tries the addresses in this order and keeps the first that connects.
#include <functional>
#include <string>
#include <vector>

#include "platform/name_lookup.hpp"
#include "platform/result.hpp"

namespace lav {

// Resolves a "host:port" text; tests stand in their own.
using HostLookup = std::function<Result<std::vector<platform::SocketAddress>>(const std::string& host_and_port)>;

class Ipv4FirstResolver {
 public:
  // Through the system's resolution (platform::lookup_host).
  Ipv4FirstResolver();
  explicit Ipv4FirstResolver(HostLookup lookup);

  // The lookup's addresses, IPv4 first, a stable sort on the family alone:
  // nothing dropped, merged or changed. The lookup's error unchanged. Safe
  // from several threads at once (the lookup permitting).
  Result<std::vector<platform::SocketAddress>> resolve_ipv4_first(const std::string& host_and_port) const;

 private:
  HostLookup lookup_;
};

}  // namespace lav
