// The loopback media server over libsoup's server, on a GLib main context
// and thread of its own, so that the media never waits on the window.
#include "shell/media_server.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <openssl/crypto.h>

#include <array>
#include <future>

#include "app/review.hpp"
#include "app/state.hpp"
#include "media/media_scheme.hpp"
#include "platform/check.hpp"
#include "platform/random.hpp"

namespace lav::shell {

namespace {

constexpr std::string_view kLoopbackAddress = "127.0.0.1";
constexpr std::size_t kSecretBytes = 16;  // 128 bits, written as 32 hexadecimal digits

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

struct MediaServer::Inner {
  Inner(AppState& s, BlockingPool& p) : state(s), pool(p) {}
  ~Inner() {
    if (loop != nullptr) g_main_loop_unref(loop);
    // Answers that arrive after the end are dropped with their sources.
    if (context != nullptr) g_main_context_unref(context);
  }

  AppState& state;
  BlockingPool& pool;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::string secret;
  std::uint16_t port = 0;
  std::string host;    // "127.0.0.1:PORT", the only Host served
  std::string origin;  // "http://" + host
};

namespace {

using Inner = MediaServer::Inner;

// An answer on its way from the pool back to the server's thread.
struct Pending {
  SoupServerMessage* msg;
  MediaResponse response;
};

void free_pending(gpointer data) {
  auto* p = static_cast<Pending*>(data);
  g_object_unref(p->msg);
  delete p;
}

void release_bytes(gpointer data) { delete static_cast<MediaBytes*>(data); }

gboolean send_pending(gpointer data) {
  auto* p = static_cast<Pending*>(data);
  SoupServerMessage* msg = p->msg;
  const MediaResponse& r = p->response;
  soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (r.length > 0) {
    // The body stays in the shared buffer it was answered from.
    auto* keep = new MediaBytes(r.data);
    GBytes* body = g_bytes_new_with_free_func(r.data->data() + r.offset, r.length, release_bytes, keep);
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
    g_bytes_unref(body);
  }
  soup_server_message_unpause(msg);
  return G_SOURCE_REMOVE;
}

// Hands the answer to the server's thread; the message stays paused until
// then.
void answer_later(const std::shared_ptr<Inner>& inner, SoupServerMessage* msg, MediaResponse response) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, send_pending, new Pending{msg, std::move(response)}, free_pending);
  g_source_attach(source, inner->context);
  g_source_unref(source);
}

// The rest of the path after "/" + the secret, when the path starts with
// them (compared in constant time) and the secret ends there or at a "/".
std::optional<std::string_view> after_secret(const Inner& inner, std::string_view path) {
  const std::size_t n = inner.secret.size();
  if (path.size() < 1 + n || path[0] != '/') return std::nullopt;
  if (path.size() > 1 + n && path[1 + n] != '/') return std::nullopt;
  if (CRYPTO_memcmp(path.data() + 1, inner.secret.data(), n) != 0) return std::nullopt;
  return path.substr(1 + n);
}

bool host_is_ours(const Inner& inner, SoupServerMessage* msg) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* uri_host = g_uri_get_host(uri);
  if (uri_host == nullptr || uri_host != kLoopbackAddress || g_uri_get_port(uri) != inner.port) return false;
  // Every Host header, joined: two of them never match.
  const char* host =
      soup_message_headers_get_list(soup_server_message_get_request_headers(msg), "Host");
  return host != nullptr && host == inner.host;
}

void add_header(const char* name, const char* value, gpointer data) {
  static_cast<HeaderList*>(data)->emplace_back(name, value);
}

void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  const std::shared_ptr<Inner>& inner = *static_cast<std::shared_ptr<Inner>*>(data);
  std::optional<std::string_view> rest;
  if (host_is_ours(*inner, msg)) rest = after_secret(*inner, g_uri_get_path(soup_server_message_get_uri(msg)));
  if (!rest) {
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  MediaRequest request;
  request.method = soup_server_message_get_method(msg);
  request.uri = std::string(*rest);
  soup_message_headers_foreach(soup_server_message_get_request_headers(msg), add_header, &request.headers);
  soup_server_message_pause(msg);
  g_object_ref(msg);
  media_scheme_handler(inner->state, inner->pool, std::move(request),
                       [inner, msg](MediaResponse r) { answer_later(inner, msg, std::move(r)); });
}

void free_inner_ref(gpointer data) { delete static_cast<std::shared_ptr<Inner>*>(data); }

// The server's thread: listens, reports the port (or the failure), and runs
// the context's loop until told to stop.
void serve(std::shared_ptr<Inner> inner, std::promise<Status> started) {
  g_main_context_push_thread_default(inner->context);
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server, nullptr, handle, new std::shared_ptr<Inner>(inner), free_inner_ref);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GError* error = nullptr;
  const bool listening = soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  g_object_unref(loopback);
  if (listening) {
    GSList* uris = soup_server_get_uris(server);
    LAV_CHECK(uris != nullptr, "a listening server has an address");
    inner->port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    inner->host = std::string(kLoopbackAddress) + ":" + std::to_string(inner->port);
    inner->origin = "http://" + inner->host;
    started.set_value(Status());
    g_main_loop_run(inner->loop);
  } else {
    started.set_value(fail_text(error->message));
    g_error_free(error);
  }
  soup_server_disconnect(server);
  g_object_unref(server);
  g_main_context_pop_thread_default(inner->context);
}

gboolean quit_loop(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

MediaServer::MediaServer(std::shared_ptr<Inner> inner, std::thread thread)
    : inner_(std::move(inner)), thread_(std::move(thread)) {}

Result<std::unique_ptr<MediaServer>> MediaServer::start(AppState& state, BlockingPool& pool) {
  auto inner = std::make_shared<Inner>(state, pool);
  std::array<std::uint8_t, kSecretBytes> secret{};
  LAV_TRY_STATUS(platform::fill_random(secret));
  inner->secret = hex(secret);
  std::promise<Status> started;
  std::future<Status> listening = started.get_future();
  std::thread thread(serve, inner, std::move(started));
  Status st = listening.get();
  if (!st) {
    thread.join();
    return fail(std::move(st).error());
  }
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(inner), std::move(thread)));
}

MediaServer::~MediaServer() {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, quit_loop, inner_->loop, nullptr);
  g_source_attach(source, inner_->context);
  g_source_unref(source);
  thread_.join();
}

std::uint16_t MediaServer::port() const { return inner_->port; }

const std::string& MediaServer::origin() const { return inner_->origin; }

std::string MediaServer::media_address(std::string_view filename) const {
  return inner_->origin + "/" + inner_->secret + "/" + encode_uri_component(filename);
}

std::string encode_uri_component(std::string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "-_.!~*'()";
  std::string out;
  for (unsigned char c : text) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

}  // namespace lav::shell
