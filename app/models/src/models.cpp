// The model catalogue, the per-id download generations, the HTTPS client
// over libcurl and the download worker.
#include "app/models.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/check.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/random.hpp"
#include "platform/socket.hpp"

namespace lav {

namespace fs = std::filesystem;

const std::array<ModelInfo, 3> kModelCatalogue = {{
    {"medium", "Médio", "ggml-medium.bin", "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208",
     "Mais preciso que o padrão. Bom em CPU.", 1533763059, false},
    {"large-v3-turbo", "Large-v3 Turbo", "ggml-large-v3-turbo.bin",
     "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69",
     "Equilíbrio entre precisão e velocidade. Recomenda-se GPU dedicada.", 1624555275, true},
    {"large-v3", "Large-v3", "ggml-large-v3.bin", "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2",
     "Máxima precisão. Requer GPU dedicada.", 3095033483, false},
}};

const ModelInfo* find_catalogue_model(std::string_view id) {
  for (const ModelInfo& m : kModelCatalogue)
    if (m.id == id) return &m;
  return nullptr;
}

fs::path models_dir() { return platform::app_data_dir() / "Lavrato" / "models"; }

namespace {

// The components of a path text split at "/" and "\", empty ones dropped
// but for a leading root.
std::vector<std::string_view> path_components(std::string_view text) {
  std::vector<std::string_view> out;
  if (!text.empty() && (text.front() == '/' || text.front() == '\\')) out.emplace_back("/");
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

bool same_path_text(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

namespace {

std::mutex generations_mutex;
std::map<std::string, std::uint64_t, std::less<>>& generations() {
  static std::map<std::string, std::uint64_t, std::less<>> map;
  return map;
}

}  // namespace

std::uint64_t bump_download_generation(std::string_view id) {
  std::lock_guard<std::mutex> l(generations_mutex);
  auto& map = generations();
  auto it = map.find(id);
  if (it == map.end()) it = map.emplace(std::string(id), 0).first;
  return ++it->second;
}

bool download_cancelled(std::string_view id, std::uint64_t generation) {
  std::lock_guard<std::mutex> l(generations_mutex);
  auto& map = generations();
  auto it = map.find(id);
  std::uint64_t current = it == map.end() ? 0 : it->second;
  return current != generation;
}

namespace {

constexpr std::string_view kPartialSuffix = ".part";

// "<stem>.part" or "<stem>.<hexadecimal digits>.part".
bool is_partial_of(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem) || !name.ends_with(kPartialSuffix)) return false;
  std::string_view middle = name.substr(stem.size(), name.size() - stem.size() - kPartialSuffix.size());
  if (middle.empty()) return true;
  if (middle.size() < 2 || middle.front() != '.') return false;
  middle.remove_prefix(1);
  return std::all_of(middle.begin(), middle.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); });
}

// Names tried before giving up: a clash of 64 random bits is already
// beyond belief; a name lost to a clean-up is tried again.
constexpr int kPartialNameTries = 8;

}  // namespace

Result<PartialFile> create_partial_file(const fs::path& final_path) {
  auto& files = platform::file_system();
  for (int i = 0; i < kPartialNameTries; ++i) {
    std::array<std::uint8_t, 8> token{};
    LAV_TRY_STATUS(platform::fill_random(token));
    fs::path path = final_path;
    path.replace_filename(final_path.stem().string() + "." +
                          hex_lower(token) +
                          std::string(kPartialSuffix));
    LAV_TRY(made, files.create_new(nullptr, path, 0644));
    if (!made) continue;  // the name is taken: never written through
    UniqueFd fd = std::move(*made);
    // A clean-up may have found the file before we locked it: it holds the
    // lock while it removes the file, so either we lock first and it spares
    // the file, or we see it removed (or locked) and take another name.
    LAV_TRY(locked, files.try_lock(fd));
    if (!locked) continue;
    LAV_TRY(info, files.info(fd));
    if (info.link_count == 0) continue;
    return PartialFile{std::move(fd), std::move(path)};
  }
  return system_error(EEXIST);
}

void remove_stale_partials(const fs::path& final_path) {
  auto& files = platform::file_system();
  auto listed = files.list_folder(final_path.parent_path());
  if (!listed) return;
  const std::string stem = final_path.stem().string();
  for (const fs::path& entry : *listed) {
    if (!is_partial_of(entry.filename().string(), stem)) continue;
    auto info = files.info(nullptr, entry, platform::Links::Refuse);
    if (!info || info->kind != platform::FileKind::Regular) continue;
    auto fd = files.open_read(nullptr, entry, platform::Links::Refuse);
    if (!fd) continue;
    auto free = files.try_lock(*fd);
    if (!free || !*free) continue;  // a download is writing it
    (void)files.remove(nullptr, entry);
  }
}

std::string_view download_error_code(DownloadError e) {
  switch (e) {
    case DownloadError::Conectar:
      return "conectar";
    case DownloadError::Arquivo:
      return "arquivo";
    case DownloadError::Integridade:
      return "integridade";
    case DownloadError::Cancelado:
      return "cancelado";
  }
  return "conectar";
}

// ---------------------------------------------------------------------------
// The HTTPS client.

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

HttpsSettings default_https_settings() {
  HttpsSettings s;
  if (auto ca = platform::environment_variable(kTestModelCaVariable); ca && !ca->empty()) s.ca_file = fs::path(*ca);
  return s;
}

// ---------------------------------------------------------------------------
// The download.

namespace {

std::string attempt_payload(const std::string& id, int attempt) {
  json::Writer w;
  w.begin_object().key("id").string(id).key("tentativa").i64(attempt).end_object();
  return w.take();
}

std::string progress_payload(const std::string& id, double pct, std::uint64_t received, std::uint64_t total) {
  json::Writer w;
  w.begin_object().key("id").string(id).key("pct").f64(pct).key("baixados").u64(received).key("total").u64(total);
  w.end_object();
  return w.take();
}

std::string error_payload(const std::string& id, DownloadError e) {
  json::Writer w;
  w.begin_object().key("id").string(id).key("message").string(download_error_code(e)).end_object();
  return w.take();
}

std::string id_payload(const std::string& id) {
  json::Writer w;
  w.string(id);
  return w.take();
}

// Closes the partial file and removes it, unless its name has come to
// stand for another file since.
void discard_partial(PartialFile part) {
  auto& files = platform::file_system();
  auto mine = files.info(part.fd);
  auto there = files.info(nullptr, part.path, platform::Links::Refuse);
  if (mine && there && mine->device == there->device && mine->file_number == there->file_number)
    (void)files.remove(nullptr, part.path);
  (void)files.close(std::move(part.fd));
}

// One attempt: the GET, the partial file, the digest and the checks.
Result<PartialFile, DownloadError> download_attempt(const DownloadJob& job, const DownloadContext& ctx) {
  auto& files = platform::file_system();
  auto cancelled = [&] { return download_cancelled(job.id, job.generation); };
  std::optional<PartialFile> file;
  std::optional<DownloadError> stop_reason;
  Sha256 digest;
  std::uint64_t received = 0, reported = 0;

  BodyReceiver receiver;
  receiver.on_answer = [&]() -> bool {
    auto made = create_partial_file(job.final_path);
    if (!made) {
      stop_reason = DownloadError::Arquivo;
      return false;
    }
    file = std::move(*made);
    if (cancelled()) {
      stop_reason = DownloadError::Cancelado;
      return false;
    }
    return true;
  };
  receiver.on_block = [&](std::string_view block) -> bool {
    // More than the catalogue's size can never pass the check: stopped
    // here, before an endless answer fills the disk.
    if (block.size() > job.expected_size - received) {
      stop_reason = DownloadError::Integridade;
      return false;
    }
    if (!files.write_all(file->fd, block)) {
      stop_reason = DownloadError::Arquivo;
      return false;
    }
    digest.update(block);
    received += block.size();
    if (received - reported >= kProgressStep) {
      const double pct = job.expected_size == 0
                             ? 0.0
                             : static_cast<double>(received) / static_cast<double>(job.expected_size) * 100.0;
      ctx.events->emit("modelo://progress", progress_payload(job.id, pct, received, job.expected_size));
      reported = received;
    }
    if (cancelled()) {
      stop_reason = DownloadError::Cancelado;
      return false;
    }
    return true;
  };
  receiver.keep_going = [&]() -> bool {
    if (!cancelled()) return true;
    stop_reason = DownloadError::Cancelado;
    return false;
  };

  auto client = ctx.new_client();
  const FetchEnd end = client->get(job.url, receiver);
  auto failed = [&](DownloadError e) -> Result<PartialFile, DownloadError> {
    if (file) discard_partial(std::move(*file));
    return fail(e);
  };
  if (end == FetchEnd::Stopped) return failed(stop_reason.value_or(DownloadError::Cancelado));
  if (end != FetchEnd::Complete) return failed(DownloadError::Conectar);
  LAV_CHECK(file.has_value(), "a complete download without its partial file");
  // On the disk before it may take the model's name.
  if (!files.flush(file->fd)) return failed(DownloadError::Arquivo);
  if (received != job.expected_size) return failed(DownloadError::Integridade);
  // Every download is checked: an expected digest that is missing fails.
  if (job.expected_sha256.empty() || digest.finish_hex() != job.expected_sha256) return failed(DownloadError::Integridade);
  ctx.events->emit("modelo://progress", progress_payload(job.id, 100.0, received, job.expected_size));
  return std::move(*file);
}

// Puts the checked partial file in the place of the final one, in one
// step. Only the file this download wrote and hashed may take the model's
// name: its name must still stand for the open file.
Status install_partial(PartialFile& part, const fs::path& final_path) {
  auto& files = platform::file_system();
  LAV_TRY(mine, files.info(part.fd));
  LAV_TRY(there, files.info(nullptr, part.path, platform::Links::Refuse));
  if (there.kind != platform::FileKind::Regular || there.device != mine.device ||
      there.file_number != mine.file_number)
    return system_error(ESTALE);
  return files.rename(nullptr, part.path, final_path);
}

}  // namespace

Result<PartialFile, DownloadError> download_model_file(const DownloadJob& job, const DownloadContext& ctx) {
  LAV_CHECK(ctx.events && ctx.new_client, "a download without its events or client");
  auto cancelled = [&] { return download_cancelled(job.id, job.generation); };
  if (cancelled()) return fail(DownloadError::Cancelado);
  for (int attempt = 1;; ++attempt) {
    ctx.events->emit("modelo://conectando", attempt_payload(job.id, attempt));
    auto r = download_attempt(job, ctx);
    if (r) return r;
    if (r.error() == DownloadError::Cancelado) return r;
    if (attempt == kDownloadAttempts) return r;
    for (int i = 0; i < ctx.pause_waits; ++i) {
      if (cancelled()) return fail(DownloadError::Cancelado);
      std::this_thread::sleep_for(ctx.pause_step);
    }
    if (cancelled()) return fail(DownloadError::Cancelado);
  }
}

void model_download_worker(const DownloadJob& job, const DownloadContext& ctx) {
  auto& files = platform::file_system();
  auto r = download_model_file(job, ctx);
  if (!r) {
    if (r.error() == DownloadError::Cancelado)
      ctx.events->emit("modelo://cancelado", id_payload(job.id));
    else
      ctx.events->emit("modelo://erro", error_payload(job.id, r.error()));
    return;
  }
  PartialFile part = std::move(*r);
  // One step: the old model stays whole until the new one takes its name.
  if (install_partial(part, job.final_path)) {
    (void)files.close(std::move(part.fd));
    ctx.events->emit("modelo://done", id_payload(job.id));
    return;
  }
  discard_partial(std::move(part));
  if (download_cancelled(job.id, job.generation))
    ctx.events->emit("modelo://cancelado", id_payload(job.id));
  else
    ctx.events->emit("modelo://erro", error_payload(job.id, DownloadError::Arquivo));
}

}  // namespace lav
