#pragma once
// An HTTPS GET streamed to a receiver, over libcurl and OpenSSL, each host
// resolved by the program's own resolver.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/resolver.hpp"

namespace lav {

// The largest block of a body handed to the receiver.
inline constexpr std::size_t kDownloadReadSize = 65'536;

// What an HTTPS GET reports to its receiver. `on_answer` is called once,
// when the final answer (after redirects; a redirect without a Location is
// final) has a status below 400, before any of its body; `on_block` with
// each block of the body, of at most 65,536 bytes; `keep_going` now and
// then while the transfer waits. Any of them answering false stops the
// transfer.
struct BodyReceiver {
  std::function<bool()> on_answer;
  std::function<bool(std::string_view block)> on_block;
  std::function<bool()> keep_going;
};

enum class FetchEnd {
  Complete,  // the whole body arrived
  Failed,    // no answer, a status of 400 or more, a failed read, too many redirects
  Stopped,   // the receiver stopped it
};

class HttpsClient {
 public:
  virtual ~HttpsClient() = default;
  virtual FetchEnd get(const std::string& url, BodyReceiver& receiver) = 0;
};

struct HttpsSettings {
  // For each address tried.
  std::chrono::milliseconds connect_timeout{10'000};
  // The longest wait for the next byte of an answer, once connected.
  std::chrono::milliseconds read_timeout{30'000};
  // Redirects followed; one more is a failure.
  int max_redirects = 5;
  // Certificates to trust in place of the system's; none for the system's.
  std::optional<std::filesystem::path> ca_file;
  // Every host of the redirect chain is resolved through it.
  std::shared_ptr<const Ipv4FirstResolver> resolver = std::make_shared<Ipv4FirstResolver>();
};

// The client over libcurl and OpenSSL. Redirects are followed here, not by
// the library, so that each host is resolved through `resolver`; only https
// addresses are followed, and a redirect's body is never read. The
// resolver's addresses are tried one at a time in its order, each with the
// whole connect time-out, until one connects.
std::unique_ptr<HttpsClient> make_https_client(const HttpsSettings& settings);

}  // namespace lav
