#pragma once
// The media over loopback: the web view's media player cannot play from a
// custom URI scheme, so the media scheme's handler is served over HTTP on
// 127.0.0.1, at a port the system picks at start, under a random secret of
// this launch in the path:
//
//   http://127.0.0.1:PORT/SECRET/NAME
//
// with NAME the media file name percent-encoded as a URI component. Only a
// request whose Host is that address and port and whose path starts with
// the secret reaches the handler; any other is answered 404 with an empty
// body. The handler answers GET and HEAD (405 otherwise), reads the export
// path of the working state and does its file work on the runtime's pool
// for blocking work. No CORS header is ever sent.
//
// Any local user can reach the port, so what a peer without the secret can
// hold is bounded: a number of connections served at once (more wait in
// the system's queue, costing us nothing), and a deadline for each
// request's head, counted from the connection's start or from the end of
// its last answer, after which the connection is cut. A failed accept (out
// of descriptors) is tried again shortly: the server goes on accepting.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/result.hpp"

namespace lav {
struct AppState;
class BlockingPool;
}  // namespace lav

namespace lav::shell {

struct MediaServerLimits {
  // Connections served at once: the player opens a few.
  std::size_t max_connections = 32;
  // For a whole request head, on a new or an idle kept-alive connection.
  std::chrono::milliseconds head_deadline{5'000};
};

class MediaServer {
 public:
  // Listens and serves on a thread of its own until destroyed; `state` and
  // `pool` must outlive it. Fails with the system's words when no port can
  // be had.
  static Result<std::unique_ptr<MediaServer>> start(AppState& state, BlockingPool& pool,
                                                     MediaServerLimits limits = {});
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT": what the pages' policy admits as a media source.
  const std::string& origin() const;
  // The address the player loads for a media file name.
  std::string media_address(std::string_view filename) const;

  struct Inner;

 private:
  explicit MediaServer(std::shared_ptr<Inner> inner, std::thread thread);
  std::shared_ptr<Inner> inner_;
  std::thread thread_;
};

// The text percent-encoded as a URI component: every byte but the letters,
// the digits and "-_.!~*'()" as "%" and two upper-case hexadecimal digits.
std::string encode_uri_component(std::string_view text);

}  // namespace lav::shell
