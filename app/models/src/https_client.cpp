// The HTTPS client over libcurl.
#include "app/https_client.hpp"

#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/text.hpp"
#include "platform/check.hpp"
#include "platform/socket.hpp"

namespace lav {

namespace {

void init_tls_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    LAV_CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK, "inicializar TLS (OpenSSL)");
  });
}

struct CurlUrl {
  CURLU* u = curl_url();
  ~CurlUrl() { curl_url_cleanup(u); }
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(u, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

// A header line without the blanks, tabs and line end around it (the bytes
// are the server's: no other white space is looked for).
std::string_view trim_http(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The address of a socket address as CURLOPT_RESOLVE takes it ("192.0.2.1",
// "[2001:db8::1]"): its text without the port.
std::string address_text(const platform::SocketAddress& a) {
  std::string t = platform::to_string(a);
  auto colon = t.rfind(':');
  return colon == std::string::npos ? t : t.substr(0, colon);
}

class CurlHttpsClient final : public HttpsClient {
 public:
  explicit CurlHttpsClient(HttpsSettings settings) : settings_(std::move(settings)) { init_tls_once(); }

  FetchEnd get(const std::string& url, BodyReceiver& receiver) override {
    std::string current = url;
    for (int redirects = 0;; ++redirects) {
      std::string next;
      FetchEnd end = fetch_one(current, receiver, next);
      if (next.empty()) return end;
      if (redirects == settings_.max_redirects) return FetchEnd::Failed;
      current = std::move(next);
    }
  }

 private:
  struct Transfer {
    CURL* handle = nullptr;
    BodyReceiver* receiver = nullptr;
    bool connected = false;  // the connection (TLS included) is up
    bool decided = false;    // the status of this answer was looked at
    bool failed = false;
    bool stopped = false;
    const std::string* url = nullptr;
    std::optional<std::string> location;  // the answer's Location header
    std::string redirect_to;              // set when the answer sends us on
    std::chrono::milliseconds read_timeout{};
    // When the last bytes came (or the connection was made).
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  };

  // The connection's socket, close-on-exec as every descriptor of ours.
  static curl_socket_t open_socket(void*, curlsocktype purpose, curl_sockaddr* address) {
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    const int fd = platform::open_socket(address->family, address->socktype, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
  }

  static int on_connected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->last_activity = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    t->last_activity = std::chrono::steady_clock::now();
    const std::string_view line = trim_http(std::string_view(data, len));
    if (line.starts_with("HTTP/")) {  // a new answer's head (after an interim one)
      t->location.reset();
      return len;
    }
    if (!line.empty()) {
      constexpr std::string_view kLocation = "location:";
      if (istarts_with(line, kLocation) && !t->location) {
        const std::string_view value = trim_http(line.substr(kLocation.size()));
        if (!value.empty()) t->location = std::string(value);
      }
      return len;
    }
    // The end of an answer's head. A redirect with somewhere to go is
    // followed without reading its body, which may be endless; one without
    // a Location is an answer like any other.
    long code = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    if (code < 300 || code >= 400 || !t->location) return len;
    CurlUrl target;
    if (!target.u || curl_url_set(target.u, CURLUPART_URL, t->url->c_str(), 0) != CURLUE_OK ||
        curl_url_set(target.u, CURLUPART_URL, t->location->c_str(), 0) != CURLUE_OK)
      return len;
    auto where = target.part(CURLUPART_URL);
    if (!where || where->empty()) return len;
    t->redirect_to = std::move(*where);
    return 0;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    t->last_activity = std::chrono::steady_clock::now();
    if (!t->decided) {
      t->decided = true;
      long code = 0;
      curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 400) {
        t->failed = true;
        return 0;
      }
      if (t->receiver->on_answer && !t->receiver->on_answer()) {
        t->stopped = true;
        return 0;
      }
    }
    if (t->receiver->on_block && !t->receiver->on_block(std::string_view(data, len))) {
      t->stopped = true;
      return 0;
    }
    return len;
  }

  // Called by the library about once a second while it waits, and after
  // each piece it receives.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->connected && std::chrono::steady_clock::now() - t->last_activity > t->read_timeout) {
      t->failed = true;  // the read time-out
      return 1;
    }
    if (t->receiver->keep_going && !t->receiver->keep_going()) {
      t->stopped = true;
      return 1;
    }
    return 0;
  }

  // One request. `redirect_to` is set when the answer sends us on.
  FetchEnd fetch_one(const std::string& url, BodyReceiver& receiver, std::string& redirect_to) {
    redirect_to.clear();
    CurlUrl parsed;
    if (!parsed.u || curl_url_set(parsed.u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return FetchEnd::Failed;
    auto scheme = parsed.part(CURLUPART_SCHEME);
    auto host = parsed.part(CURLUPART_HOST);
    auto port = parsed.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || *scheme != "https" || !host || !port) return FetchEnd::Failed;

    // A literal address needs no resolution.
    if (host->front() == '[') return fetch_from(url, receiver, std::nullopt, redirect_to).value_or(FetchEnd::Failed);
    // Our own resolution, IPv4 first, handed to the library one address at
    // a time as its only answer for this host, so that the addresses are
    // tried strictly in this order (the library would race the families).
    auto found = settings_.resolver->resolve_ipv4_first(*host + ":" + *port);
    if (!found) return FetchEnd::Failed;
    for (const platform::SocketAddress& address : *found) {
      std::optional<FetchEnd> end =
          fetch_from(url, receiver, *host + ":" + *port + ":" + address_text(address), redirect_to);
      if (end) return *end;
    }
    return FetchEnd::Failed;
  }

  // The request over one address (`resolve`: "host:port:address" for the
  // library's resolution); nothing when no connection to it could be made.
  std::optional<FetchEnd> fetch_from(const std::string& url, BodyReceiver& receiver,
                                     const std::optional<std::string>& resolve_entry, std::string& redirect_to) {
    curl_slist* resolve = resolve_entry ? curl_slist_append(nullptr, resolve_entry->c_str()) : nullptr;
    CURL* h = curl_easy_init();
    LAV_CHECK(h != nullptr, "inicializar TLS (OpenSSL)");
    Transfer t;
    t.handle = h;
    t.receiver = &receiver;
    t.url = &url;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The connection goes where our resolution says, never by a proxy.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    // The read time-out is ours (on_progress): the library's low-speed
    // limit averages over several seconds.
    t.read_timeout = settings_.read_timeout;
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &CurlHttpsClient::open_socket);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &CurlHttpsClient::on_connected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlHttpsClient::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadReadSize));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlHttpsClient::on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlHttpsClient::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    std::string ca;
    if (settings_.ca_file) {
      ca = settings_.ca_file->string();
      curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }

    CURLcode rc = curl_easy_perform(h);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(h);
    curl_slist_free_all(resolve);

    if (t.stopped) return FetchEnd::Stopped;
    if (!t.redirect_to.empty()) {
      redirect_to = std::move(t.redirect_to);
      return FetchEnd::Failed;  // read only with `redirect_to` empty
    }
    if (!t.connected) return std::nullopt;  // the next address
    if (t.failed || rc != CURLE_OK || code >= 400) return FetchEnd::Failed;
    if (!t.decided && receiver.on_answer && !receiver.on_answer()) return FetchEnd::Stopped;
    return FetchEnd::Complete;
  }

  HttpsSettings settings_;
};

}  // namespace

std::unique_ptr<HttpsClient> make_https_client(const HttpsSettings& settings) {
  return std::make_unique<CurlHttpsClient>(settings);
}

}  // namespace lav
