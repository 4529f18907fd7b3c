// The loopback media server over libsoup's server, on a GLib main context
// and thread of its own, so that the media never waits on the window. The
// listening socket is ours, not libsoup's: we accept, count and time the
// connections and hand each to libsoup, so that neither a flood of idle
// peers nor a moment without descriptors can stop the server.
#include "shell/media_server.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <openssl/crypto.h>

#include <array>
#include <future>
#include <optional>
#include <vector>

#include "app/review.hpp"
#include "app/state.hpp"
#include "core/digest.hpp"
#include "media/media_scheme.hpp"
#include "platform/check.hpp"
#include "platform/random.hpp"

namespace lav::shell {

namespace {

constexpr std::string_view kLoopbackAddress = "127.0.0.1";
constexpr std::size_t kSecretBytes = 16;  // 128 bits, written as 32 hexadecimal digits
// Connections the system queues for us while we serve as many as we may.
constexpr int kListenBacklog = 64;
// How often the connections are looked over (deadlines, ended ones), and
// how long a failed accept waits before the next.
constexpr guint kWatchMs = 100;
constexpr guint kAcceptRetryMs = 100;

using Clock = std::chrono::steady_clock;

}  // namespace

struct MediaServer::Inner {
  Inner(AppState& s, BlockingPool& p, MediaServerLimits l) : state(s), pool(p), limits(l) {}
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
  MediaServerLimits limits;

  // Touched on the server's thread alone.
  struct Connection {
    GSocket* socket;   // ours to hold; libsoup closes it when done
    std::string peer;  // the remote address and port
    std::optional<Clock::time_point> deadline;  // for the request head
  };
  SoupServer* server = nullptr;
  GSocket* listener = nullptr;
  GSource* accepting = nullptr;  // the listener's source, while we accept
  GSource* retry = nullptr;      // the pause after a failed accept
  GSource* watch = nullptr;      // the look over the connections
  std::vector<Connection> connections;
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

void drop_source(GSource*& source) {
  if (source == nullptr) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

// "ADDRESS:PORT" of a socket address; empty for another kind.
std::string peer_text(GSocketAddress* address) {
  if (address == nullptr || !G_IS_INET_SOCKET_ADDRESS(address)) return {};
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
  std::string out = std::string(text) + ":" + std::to_string(g_inet_socket_address_get_port(inet));
  g_free(text);
  return out;
}

// Forgets the connections libsoup has closed.
void sweep(Inner& inner) {
  std::erase_if(inner.connections, [](const Inner::Connection& c) {
    if (!g_socket_is_closed(c.socket)) return false;
    g_object_unref(c.socket);
    return true;
  });
}

// The live connection of a message.
Inner::Connection* connection_of(Inner& inner, SoupServerMessage* msg) {
  const std::string peer = peer_text(soup_server_message_get_remote_address(msg));
  for (Inner::Connection& c : inner.connections)
    if (c.peer == peer && !g_socket_is_closed(c.socket)) return &c;
  return nullptr;
}

void start_accepting(Inner& inner);

gboolean watch_connections(gpointer data) {
  Inner& inner = *static_cast<Inner*>(data);
  sweep(inner);
  const Clock::time_point now = Clock::now();
  for (Inner::Connection& c : inner.connections) {
    if (!c.deadline || now < *c.deadline) continue;
    // No whole request head in time: cut off. libsoup sees the end of the
    // stream and lets the connection go.
    g_socket_shutdown(c.socket, TRUE, TRUE, nullptr);
    c.deadline.reset();
  }
  if (inner.accepting == nullptr && inner.retry == nullptr && inner.connections.size() < inner.limits.max_connections)
    start_accepting(inner);
  if (!inner.connections.empty() || inner.accepting == nullptr) return G_SOURCE_CONTINUE;
  drop_source(inner.watch);
  return G_SOURCE_REMOVE;
}

void ensure_watch(Inner& inner) {
  if (inner.watch != nullptr) return;
  inner.watch = g_timeout_source_new(kWatchMs);
  g_source_set_callback(inner.watch, watch_connections, &inner, nullptr);
  g_source_attach(inner.watch, inner.context);
}

gboolean retry_accepting(gpointer data) {
  Inner& inner = *static_cast<Inner*>(data);
  drop_source(inner.retry);
  start_accepting(inner);
  return G_SOURCE_REMOVE;
}

// Hands an accepted connection to libsoup, its head deadline running.
void serve_connection(Inner& inner, GSocket* socket) {
  GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
  GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
  if (local == nullptr || remote == nullptr) {
    g_socket_close(socket, nullptr);
    g_object_unref(socket);
  } else {
    inner.connections.push_back({socket, peer_text(remote), Clock::now() + inner.limits.head_deadline});
    GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
    GError* error = nullptr;
    if (!soup_server_accept_iostream(inner.server, G_IO_STREAM(stream), local, remote, &error)) {
      g_error_free(error);
      g_socket_close(socket, nullptr);
    }
    g_object_unref(stream);
  }
  if (local != nullptr) g_object_unref(local);
  if (remote != nullptr) g_object_unref(remote);
  ensure_watch(inner);
}

gboolean accept_connections(GSocket*, GIOCondition, gpointer data) {
  Inner& inner = *static_cast<Inner*>(data);
  for (;;) {
    sweep(inner);
    if (inner.connections.size() >= inner.limits.max_connections) {
      // The rest wait in the system's queue until one of ours ends.
      drop_source(inner.accepting);
      ensure_watch(inner);
      return G_SOURCE_REMOVE;
    }
    GError* error = nullptr;
    GSocket* socket = g_socket_accept(inner.listener, nullptr, &error);
    if (socket != nullptr) {
      serve_connection(inner, socket);
      continue;
    }
    const bool drained = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    g_error_free(error);
    if (drained) return G_SOURCE_CONTINUE;
    // Out of descriptors, or another failure of the moment: the connection
    // stays queued; accept again shortly rather than spin or give up.
    drop_source(inner.accepting);
    inner.retry = g_timeout_source_new(kAcceptRetryMs);
    g_source_set_callback(inner.retry, retry_accepting, &inner, nullptr);
    g_source_attach(inner.retry, inner.context);
    return G_SOURCE_REMOVE;
  }
}

void start_accepting(Inner& inner) {
  if (inner.accepting != nullptr) return;
  inner.accepting = g_socket_create_source(inner.listener, G_IO_IN, nullptr);
  g_source_set_callback(inner.accepting, G_SOURCE_FUNC(accept_connections), &inner, nullptr);
  g_source_attach(inner.accepting, inner.context);
}

// A request starts (at the connection's start, or after the last answer
// of a kept-alive one): its head must come within the deadline.
void request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
  Inner& inner = *static_cast<Inner*>(data);
  if (Inner::Connection* c = connection_of(inner, msg)) c->deadline = Clock::now() + inner.limits.head_deadline;
}

// The whole request is in: its answer may take what it takes.
void request_read(SoupServer*, SoupServerMessage* msg, gpointer data) {
  Inner& inner = *static_cast<Inner*>(data);
  if (Inner::Connection* c = connection_of(inner, msg)) c->deadline.reset();
}

// The listening socket on 127.0.0.1 at a port the system picks.
Result<GSocket*> listen_on_loopback() {
  GError* error = nullptr;
  GSocket* listener = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  if (listener == nullptr) {
    Error e{error->message};
    g_error_free(error);
    return fail(std::move(e));
  }
  g_socket_set_blocking(listener, FALSE);
  g_socket_set_listen_backlog(listener, kListenBacklog);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  const bool listening = g_socket_bind(listener, address, FALSE, &error) && g_socket_listen(listener, &error);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!listening) {
    Error e{error->message};
    g_error_free(error);
    g_object_unref(listener);
    return fail(std::move(e));
  }
  return listener;
}

// The server's thread: listens, reports the port (or the failure), and runs
// the context's loop until told to stop.
void serve(std::shared_ptr<Inner> inner, std::promise<Status> started) {
  g_main_context_push_thread_default(inner->context);
  auto listener = listen_on_loopback();
  if (!listener) {
    started.set_value(fail(std::move(listener).error()));
    g_main_context_pop_thread_default(inner->context);
    return;
  }
  inner->listener = *listener;
  GSocketAddress* local = g_socket_get_local_address(inner->listener, nullptr);
  LAV_CHECK(local != nullptr, "a listening socket has an address");
  inner->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
  g_object_unref(local);
  inner->host = std::string(kLoopbackAddress) + ":" + std::to_string(inner->port);
  inner->origin = "http://" + inner->host;

  inner->server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(inner->server, nullptr, handle, new std::shared_ptr<Inner>(inner), free_inner_ref);
  g_signal_connect(inner->server, "request-started", G_CALLBACK(request_started), inner.get());
  g_signal_connect(inner->server, "request-read", G_CALLBACK(request_read), inner.get());
  start_accepting(*inner);
  started.set_value(Status());
  g_main_loop_run(inner->loop);

  drop_source(inner->accepting);
  drop_source(inner->retry);
  drop_source(inner->watch);
  soup_server_disconnect(inner->server);
  for (const Inner::Connection& c : inner->connections) {
    g_socket_close(c.socket, nullptr);
    g_object_unref(c.socket);
  }
  inner->connections.clear();
  g_object_unref(inner->server);
  inner->server = nullptr;
  g_socket_close(inner->listener, nullptr);
  g_object_unref(inner->listener);
  inner->listener = nullptr;
  g_main_context_pop_thread_default(inner->context);
}

gboolean quit_loop(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

MediaServer::MediaServer(std::shared_ptr<Inner> inner, std::thread thread)
    : inner_(std::move(inner)), thread_(std::move(thread)) {}

Result<std::unique_ptr<MediaServer>> MediaServer::start(AppState& state, BlockingPool& pool,
                                                        MediaServerLimits limits) {
  auto inner = std::make_shared<Inner>(state, pool, limits);
  std::array<std::uint8_t, kSecretBytes> secret{};
  LAV_TRY_STATUS(platform::fill_random(secret));
  inner->secret = hex_lower(secret);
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
