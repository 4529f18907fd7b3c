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

class MediaServer {
 public:
  // Listens and serves on a thread of its own until destroyed; `state` and
  // `pool` must outlive it. Fails with the system's words when no port can
  // be had.
  static Result<std::unique_ptr<MediaServer>> start(AppState& state, BlockingPool& pool);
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
