// The exchange over a blocking TCP socket.
#include "platform/tcp_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.hpp"

namespace lav::platform {

// Sends the whole request, then collects bytes until the peer closes its side, which is the only
// mark of the answer's end. A peer that closes without sending gives an empty answer, not an
// error.
Result<std::string> tcp_exchange(const std::string& ipv4_address, std::uint16_t port, std::string_view request,
                                 std::chrono::milliseconds patience) {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return errno_error();
  // Limits each blocking call and not the exchange as a whole; zero or less leaves the socket
  // without a limit.
  if (patience.count() > 0) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(patience.count() / 1000);
    // 1500 ms becomes 1 s and 500000 µs.
    limit.tv_usec = static_cast<suseconds_t>(patience.count() % 1000 * 1000);
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO})
      if (::setsockopt(sock.get(), SOL_SOCKET, option, &limit, sizeof limit) != 0) return errno_error();
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, ipv4_address.c_str(), &addr.sin_addr) != 1) return system_error(EINVAL);
  while (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINTR) return errno_error();
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a closed connection into an EPIPE error instead of a SIGPIPE that could
    // end the process. send may take only part, hence the loop.
    const ssize_t n = ::send(sock.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(sock.get(), buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    if (n == 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  return answer;
}

}  // namespace lav::platform
