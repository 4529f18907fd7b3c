/*
 * Looks a host up through a replaceable function and puts its IPv4 addresses ahead of all others,
 * dropping none; a failed lookup is passed on unchanged.
 */
#include "app/resolver.hpp"

#include <algorithm>
#include <utility>

namespace lav {

Ipv4FirstResolver::Ipv4FirstResolver() : lookup_(platform::lookup_host) {}

Ipv4FirstResolver::Ipv4FirstResolver(HostLookup lookup) : lookup_(std::move(lookup)) {}

Result<std::vector<platform::SocketAddress>> Ipv4FirstResolver::resolve_ipv4_first(
    const std::string& host_and_port) const {
  auto found = lookup_(host_and_port);
  if (!found) return found;
  std::vector<platform::SocketAddress> addresses = std::move(*found);
  // Stable, so the lookup's order survives within each group: v6a, v4a, v6b, v4b becomes v4a, v4b,
  // v6a, v6b.
  std::stable_partition(addresses.begin(), addresses.end(), [](const platform::SocketAddress& a) {
    return a.family == platform::AddressFamily::Ipv4;
  });
  return addresses;
}

}  // namespace lav
