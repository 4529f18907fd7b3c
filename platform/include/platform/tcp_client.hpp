#pragma once
// A plain TCP exchange with a server of this machine, for the tests and
// benchmarks of the program's own loopback server: the bytes go out exactly
// as given.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace lav::platform {

// Connects to `ipv4_address` (dotted form, "127.0.0.1") at `port`, writes
// `request`, and answers everything the peer sends until it closes the
// connection; fails, with the system's words, when the connection cannot
// be made or breaks, or (with a non-zero `patience`) when the peer keeps
// silent that long.
Result<std::string> tcp_exchange(const std::string& ipv4_address, std::uint16_t port, std::string_view request,
                                 std::chrono::milliseconds patience = {});

}  // namespace lav::platform
