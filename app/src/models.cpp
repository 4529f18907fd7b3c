// The model catalogue, the per-id download generations, the HTTPS client
// over libcurl and the download worker.
#include "app/models.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cctype>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "platform/check.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"

namespace lav {

namespace fs = std::filesystem;

// A digest that reaches a DownloadJob is compared as text with the output of hex_encode, so it has
// to be 64 lower-case hex digits here; the same digest in capitals would fail every download. The
// size is an exact byte count for the same reason: a body one byte longer or shorter is refused.
const std::array<ModelInfo, 3> kModelCatalogue = {{
    {"medium", "Médio", "ggml-medium.bin", "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208",
     "Mais preciso que o padrão. Bom em CPU.", 1533763059, false},
    {"large-v3-turbo", "Large-v3 Turbo", "ggml-large-v3-turbo.bin",
     "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69",
     "Equilíbrio entre precisão e velocidade. Recomenda-se GPU dedicada.", 1624555275, true},
    {"large-v3", "Large-v3", "ggml-large-v3.bin", "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2",
     "Máxima precisão. Requer GPU dedicada.", 3095033483, false},
}};

// Exact, case-sensitive match. The pointer refers into the static catalogue, so the caller never
// frees it; an unknown id gives null and has to be checked for.
const ModelInfo* find_catalogue_model(std::string_view id) {
  for (const ModelInfo& m : kModelCatalogue)
    if (m.id == id) return &m;
  return nullptr;
}

// Without APPDATA the path is relative to the working directory: "./Lavrato/models". The folder is
// only named here, not created.
fs::path models_dir() {
  auto base = platform::environment_variable("APPDATA");
  fs::path root = base ? fs::path(*base) : fs::path(".");
  return root / "Lavrato" / "models";
}

namespace {

// The components of a path text split at "/" and "\", empty ones dropped
// but for a leading root.
std::vector<std::string_view> path_components(std::string_view text) {
  // The views point into `text`, which has to outlive them; the root is the exception, a literal
  // "/" whichever separator was written. Example: "\a//b/" gives "/", "a", "b", while "a/b" gives
  // "a", "b" and so stays different from the rooted path.
  std::vector<std::string_view> out;
  if (!text.empty() && (text.front() == '/' || text.front() == '\\')) out.emplace_back("/");
  std::size_t start = 0;
  // Runs one step past the last character so that a final component without a separator after it
  // is still pushed.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

// Purely lexical: the disk is not asked, "." and ".." are ordinary components and case counts.
// "C:\m\x.bin" equals "C:/m//x.bin" but not "c:/m/x.bin".
bool same_path_text(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Read as unsigned: with a signed char, a byte such as 0xff would be negative and index outside
  // the digits. 0x1f gives '1' from the high four bits, then 'f' from the low four.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0f]);
  }
  return out;
}

namespace {

// Guards the map below; the reference that generations() returns may only be used while this is
// held.
std::mutex generations_mutex;
// std::less<> lets find() take a string_view without building a string. The map is created at its
// first use, so it does not depend on the order in which static objects are initialised.
std::map<std::string, std::uint64_t, std::less<>>& generations() {
  static std::map<std::string, std::uint64_t, std::less<>> map;
  return map;
}

}  // namespace

// Starts a new download of the id or cancels the running one: both are the same step, since a
// worker holding an older number finds itself outdated at its next check. The first call for an id
// returns 1, the next 2; entries are not removed, so a number is not handed out twice within one
// run of the program.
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
  // An id that was never bumped counts as generation 0, so a job with generation 1 for such an id
  // is seen as cancelled.
  std::uint64_t current = it == map.end() ? 0 : it->second;
  return current != generation;
}

// The generation in the name keeps two downloads of one model apart while both still write:
// "ggml-medium.bin" with generation 3 becomes "ggml-medium.3.part" in the same folder, which lets
// the final step be a plain rename.
fs::path partial_path_for(const fs::path& final_path, std::uint64_t generation) {
  fs::path p = final_path;
  p.replace_filename(final_path.stem().string() + "." + std::to_string(generation) + ".part");
  return p;
}

namespace {

// "<stem>.part" or "<stem>.<digits>.part".
bool is_partial_of(const std::string& name, const std::string& stem) {
  if (name == stem + ".part") return true;
  const std::string suffix = ".part";
  // Demands at least one character between the dots, so "ggml-medium..part" is refused and the
  // length computed for `digits` below cannot wrap.
  if (name.size() <= stem.size() + 1 + suffix.size()) return false;
  // The dot belongs to the comparison: with the stem "ggml-large-v3", the file
  // "ggml-large-v3-turbo.2.part" belongs to another model and must not match.
  if (name.compare(0, stem.size() + 1, stem + ".") != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  std::string_view digits(name.data() + stem.size() + 1, name.size() - stem.size() - 1 - suffix.size());
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// Best effort: a folder that cannot be listed, or an entry that cannot be examined, opened or
// locked, is passed over without an error. Partials of all generations of this model are
// candidates; the lock that download_attempt takes on its file tells the live ones from the
// abandoned.
void remove_stale_partials(const fs::path& final_path) {
  auto& files = platform::file_system();
  auto listed = files.list_folder(final_path.parent_path());
  if (!listed) return;
  const std::string stem = final_path.stem().string();
  for (const fs::path& entry : *listed) {
    if (!is_partial_of(entry.filename().string(), stem)) continue;
    // Only a regular file is removed; a link or a folder that happens to carry a matching name
    // stays.
    auto info = files.info(nullptr, entry, platform::Links::Refuse);
    if (!info || info->kind != platform::FileKind::Regular) continue;
    // `fd` stays in scope until the end of this round, so the file is still open, with the lock
    // just taken on it, when it is removed.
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
  // Reached only by a value outside the enumerators; it gives such a value a valid code.
  return "conectar";
}

// ---------------------------------------------------------------------------
// The HTTPS client.

namespace {

// The library's global set-up has to come before any other use of it and is shared by the whole
// process. call_once makes clients built at the same time on several threads wait for the one that
// performs it.
void init_tls_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    LAV_CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK, "inicializar TLS (OpenSSL)");
  });
}

// Owns the parsed URL. The handle is null when the allocation failed, so the user tests `u` before
// calling part().
struct CurlUrl {
  CURLU* u = curl_url();
  ~CurlUrl() { curl_url_cleanup(u); }
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    // The library allocates the text it returns; it is copied into a string and given back with
    // curl_free. A part the URL lacks gives nullopt.
    if (curl_url_get(u, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

// The address of a socket address as CURLOPT_RESOLVE takes it ("192.0.2.1",
// "[2001:db8::1]"): its text without the port.
std::string address_text(const platform::SocketAddress& a) {
  std::string t = platform::to_string(a);
  // The last colon is the one before the port, also for IPv6: "[2001:db8::1]:443" becomes
  // "[2001:db8::1]".
  auto colon = t.rfind(':');
  return colon == std::string::npos ? t : t.substr(0, colon);
}

class CurlHttpsClient final : public HttpsClient {
 public:
  explicit CurlHttpsClient(HttpsSettings settings) : settings_(std::move(settings)) { init_tls_once(); }

  // Follows redirects itself, one fetch_one per hop, with the same receiver throughout; the
  // receiver sees nothing of the hops in between. With a limit of 5, the sixth request may still
  // deliver the file, but if it redirects as well (`redirects` is then 5) the fetch fails.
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
  // State of one request, shared by the callbacks through their user pointer. It lives on the
  // stack of fetch_one, which outlasts the transfer. `failed` and `stopped` keep the reason for an
  // abort, which the library's result code alone does not tell.
  struct Transfer {
    CURL* handle = nullptr;
    BodyReceiver* receiver = nullptr;
    bool decided = false;  // the status of this answer was looked at
    bool redirect = false;
    bool failed = false;
    bool stopped = false;
    std::chrono::milliseconds read_timeout{};
    // When the last bytes came (or the request went).
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  };

  // Header bytes count as activity for the read time-out. The full length has to be returned,
  // otherwise the library aborts the transfer.
  static std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->last_activity = std::chrono::steady_clock::now();
    return size * count;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    t->last_activity = std::chrono::steady_clock::now();
    // The status is known once body bytes arrive, so the first block settles what the body is.
    // on_answer therefore runs only for an answer that is neither a redirect nor an error, and
    // before its first on_block.
    if (!t->decided) {
      t->decided = true;
      long code = 0;
      curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 300 && code < 400) {
        t->redirect = true;
      } else if (code >= 400) {
        t->failed = true;
        // Returning fewer bytes than were offered makes the library abort the transfer; the flag
        // set just before tells fetch_one why.
        return 0;
      } else if (t->receiver->on_answer && !t->receiver->on_answer()) {
        t->stopped = true;
        return 0;
      }
    }
    if (t->redirect) return len;  // the body of a redirect is dropped
    if (t->receiver->on_block && !t->receiver->on_block(std::string_view(data, len))) {
      t->stopped = true;
      return 0;
    }
    return len;
  }

  // Called by the library about once a second while it waits, and after
  // each piece it receives.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A return other than 0 aborts the transfer. This is how a cancel is noticed while the server
    // sends nothing, when on_write is not called.
    auto* t = static_cast<Transfer*>(user);
    if (std::chrono::steady_clock::now() - t->last_activity > t->read_timeout) {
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
    // `redirect_to` was cleared first, so each early failure below reaches get() as a final result
    // and not as another hop.
    if (!parsed.u || curl_url_set(parsed.u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return FetchEnd::Failed;
    auto scheme = parsed.part(CURLUPART_SCHEME);
    auto host = parsed.part(CURLUPART_HOST);
    auto port = parsed.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    // Tested on each hop, so a redirect to an http address ends the fetch. CURLU_DEFAULT_PORT
    // above supplies 443 when the URL names no port.
    if (!scheme || *scheme != "https" || !host || !port) return FetchEnd::Failed;

    // Our own resolution, IPv4 first, handed to the library as its only
    // answer for this host; a literal address needs none.
    curl_slist* resolve = nullptr;
    // A bracketed host such as "[::1]" skips the resolver; any other host text is looked up
    // together with its port.
    if (host->front() != '[') {
      auto found = settings_.resolver->resolve_ipv4_first(*host + ":" + *port);
      if (!found || found->empty()) return FetchEnd::Failed;
      std::string entry = *host + ":" + *port + ":";
      for (std::size_t i = 0; i < found->size(); ++i) {
        if (i) entry += ",";
        entry += address_text((*found)[i]);
      }
      resolve = curl_slist_append(nullptr, entry.c_str());
    }

    CURL* h = curl_easy_init();
    LAV_CHECK(h != nullptr, "inicializar TLS (OpenSSL)");
    Transfer t;
    t.handle = h;
    t.receiver = &receiver;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects stay with get(): the library following them would bypass the hop count, the scheme
    // test and our resolution of the new host.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Downloads can run on worker threads, where the library must not use signals for its
    // time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The connection goes where our resolution says, never by a proxy.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    // The read time-out is ours (on_progress): the library's low-speed
    // limit averages over several seconds.
    t.read_timeout = settings_.read_timeout;
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlHttpsClient::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    // Also bounds how much one on_write call brings, and with it how far a progress event can
    // overshoot its step.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadReadSize));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlHttpsClient::on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default; without this line on_progress would not run, and neither
    // the read time-out nor a cancel during silence would work.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlHttpsClient::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    std::string ca;
    if (settings_.ca_file) {
      ca = settings_.ca_file->string();
      curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
      // Clears the default certificate folder, so that the given file is the only source of
      // authorities.
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }

    CURLcode rc = curl_easy_perform(h);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    std::string location;
    if (rc == CURLE_OK && code >= 300 && code < 400) {
      char* where = nullptr;
      // The library gives the target as an absolute URL, also for a relative Location header. The
      // text belongs to the handle and is copied before the clean-up.
      if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &where) == CURLE_OK && where) location = where;
    }
    curl_easy_cleanup(h);
    // The library does not copy this list, so it is freed only after the transfer and the handle
    // are done with it.
    curl_slist_free_all(resolve);

    // The flags come before `rc`: an abort by a callback also makes `rc` an error, and a
    // deliberate stop would otherwise be reported as a failed connection.
    if (t.failed) return FetchEnd::Failed;
    if (t.stopped) return FetchEnd::Stopped;
    if (rc != CURLE_OK || code >= 400) return FetchEnd::Failed;
    if (code >= 300) {
      if (location.empty()) return FetchEnd::Failed;
      redirect_to = std::move(location);
      return FetchEnd::Failed;  // read only with `redirect_to` empty
    }
    // An answer with an empty body does not reach on_write, so its on_answer is made up for here.
    // Complete thus means that on_answer, where set, has run and agreed.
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
  // A variable that is set but empty counts as absent and leaves `ca_file` as HttpsSettings has
  // it.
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

// The payload is a bare JSON string, "medium" with its quotes, not an object as in the other
// events.
std::string id_payload(const std::string& id) {
  json::Writer w;
  w.string(id);
  return w.take();
}

// One digest per attempt: hex() finalises the context, so it is called once, after the last
// update().
struct Sha256 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha256() { LAV_CHECK(ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1, "SHA-256 indisponível"); }
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view b) { EVP_DigestUpdate(ctx, b.data(), b.size()); }
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
    return hex_encode(std::string_view(reinterpret_cast<const char*>(out), n));
  }
};

// One attempt: the GET, the partial file, the digest and the checks.
Result<void, DownloadError> download_attempt(const DownloadJob& job, const DownloadContext& ctx) {
  auto& files = platform::file_system();
  auto cancelled = [&] { return download_cancelled(job.id, job.generation); };
  std::optional<UniqueFd> file;
  // Set by the callbacks just before they return false; it carries the exact reason past
  // FetchEnd::Stopped, which has none.
  std::optional<DownloadError> stop_reason;
  Sha256 digest;
  std::uint64_t received = 0, reported = 0;

  BodyReceiver receiver;
  // The partial file is made only once a usable answer is there, so a refused connection or a 404
  // creates none.
  receiver.on_answer = [&]() -> bool {
    auto made = files.create_new(nullptr, job.partial_path, 0644);
    if (made && *made) {
      file = std::move(**made);
    } else if (made) {  // left by an earlier attempt: emptied
      auto opened = files.open_write(nullptr, job.partial_path);
      if (opened) file = std::move(*opened);
    }
    if (!file) {
      stop_reason = DownloadError::Arquivo;
      return false;
    }
    // Held while we write it, so that a clean-up spares it.
    (void)files.try_lock(*file);
    if (cancelled()) {
      stop_reason = DownloadError::Cancelado;
      return false;
    }
    return true;
  };
  // `received` never exceeds the expected size, so the subtraction below cannot wrap. With 100000
  // expected and 80000 received, a block of 20000 passes and one of 20001 ends the attempt. Only
  // bytes that were written enter the digest and the count.
  receiver.on_block = [&](std::string_view block) -> bool {
    // More than the catalogue's size can never pass the check: stopped
    // here, before an endless answer fills the disk.
    if (block.size() > job.expected_size - received) {
      stop_reason = DownloadError::Integridade;
      return false;
    }
    if (!files.write_all(*file, block)) {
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
      // Set to the real count and not to a multiple of the step, so the next event comes at least
      // one whole step later.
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
  auto close_file = [&]() -> Status {
    if (!file) return {};
    UniqueFd fd = std::move(*file);
    // Moving out of the optional leaves it engaged; the reset makes a second call do nothing.
    file.reset();
    return files.close(std::move(fd));
  };
  if (end != FetchEnd::Complete) {
    (void)close_file();
    if (end == FetchEnd::Stopped) return fail(stop_reason.value_or(DownloadError::Cancelado));
    return fail(DownloadError::Conectar);
  }
  // Complete implies that on_answer returned true, which it does only with an open file.
  LAV_CHECK(file.has_value(), "a complete download without its partial file");
  // On the disk before it may take the model's name.
  Status flushed = files.flush(*file);
  // Closed even when the flush failed, and before the caller renames or removes the file.
  Status closed = close_file();
  if (!flushed || !closed) return fail(DownloadError::Arquivo);
  // Catches the body that is too short; on_block has already stopped one that is too long.
  if (received != job.expected_size) return fail(DownloadError::Integridade);
  // Every download is checked: an expected digest that is missing fails.
  if (job.expected_sha256.empty() || digest.hex() != job.expected_sha256) return fail(DownloadError::Integridade);
  // Sent only after size and digest have passed, so 100 per cent means a verified file, also for
  // one smaller than a progress step.
  ctx.events->emit("modelo://progress", progress_payload(job.id, 100.0, received, job.expected_size));
  return {};
}

}  // namespace

// On success the verified file still lies at `partial_path`; giving it the final name is the
// caller's part. A cancel ends the loop at once and leaves the partial to the caller, while other
// errors remove it and try again, up to kDownloadAttempts.
Result<void, DownloadError> download_model_file(const DownloadJob& job, const DownloadContext& ctx) {
  LAV_CHECK(ctx.events && ctx.new_client, "a download without its events or client");
  auto cancelled = [&] { return download_cancelled(job.id, job.generation); };
  auto& files = platform::file_system();
  if (cancelled()) return fail(DownloadError::Cancelado);
  for (int attempt = 1;; ++attempt) {
    ctx.events->emit("modelo://conectando", attempt_payload(job.id, attempt));
    auto r = download_attempt(job, ctx);
    if (r) return r;
    if (r.error() == DownloadError::Cancelado) return r;
    (void)files.remove(nullptr, job.partial_path);
    // Tested after the removal and before the pause: the last failure returns its own error
    // without waiting.
    if (attempt == kDownloadAttempts) return r;
    // The pause is cut into short sleeps so that a cancel takes effect within one `pause_step`: 20
    // waits of 100 ms make 2 s, yet a cancel is seen after about 100 ms.
    for (int i = 0; i < ctx.pause_waits; ++i) {
      if (cancelled()) return fail(DownloadError::Cancelado);
      std::this_thread::sleep_for(ctx.pause_step);
    }
    if (cancelled()) return fail(DownloadError::Cancelado);
  }
}

// Ends with exactly one closing event: done, cancelado or erro. On the paths that fail the partial
// is removed before the event goes out, so a listener that reacts to it finds the clean-up already
// attempted.
void model_download_worker(const DownloadJob& job, const DownloadContext& ctx) {
  auto& files = platform::file_system();
  auto r = download_model_file(job, ctx);
  if (r) {
    // One step: the old model stays whole until the new one takes its name.
    if (files.rename(nullptr, job.partial_path, job.final_path)) {
      ctx.events->emit("modelo://done", id_payload(job.id));
      return;
    }
    (void)files.remove(nullptr, job.partial_path);
    // A rename that fails after the download was cancelled or superseded is reported as the
    // cancel.
    if (download_cancelled(job.id, job.generation))
      ctx.events->emit("modelo://cancelado", id_payload(job.id));
    else
      ctx.events->emit("modelo://erro", error_payload(job.id, DownloadError::Arquivo));
    return;
  }
  (void)files.remove(nullptr, job.partial_path);
  if (r.error() == DownloadError::Cancelado)
    ctx.events->emit("modelo://cancelado", id_payload(job.id));
  else
    ctx.events->emit("modelo://erro", error_payload(job.id, r.error()));
}

}  // namespace lav
