// The model catalogue, the per-id download generations and the download
// worker.
#include "app/models.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/digest.hpp"
#include "platform/check.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/random.hpp"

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

HttpsSettings default_https_settings() {
  HttpsSettings s;
  if (auto ca = platform::environment_variable(kTestModelCaVariable); ca && !ca->empty()) s.ca_file = fs::path(*ca);
  return s;
}

// ---------------------------------------------------------------------------
// The download.

namespace {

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
      ctx.events->send(event::modelo_progress, {job.id, pct, received, job.expected_size});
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
  ctx.events->send(event::modelo_progress, {job.id, 100.0, received, job.expected_size});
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
    ctx.events->send(event::modelo_conectando, {job.id, attempt});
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
      ctx.events->send(event::modelo_cancelado, job.id);
    else
      ctx.events->send(event::modelo_erro, {job.id, std::string(download_error_code(r.error()))});
    return;
  }
  PartialFile part = std::move(*r);
  // One step: the old model stays whole until the new one takes its name.
  if (install_partial(part, job.final_path)) {
    (void)files.close(std::move(part.fd));
    ctx.events->send(event::modelo_done, job.id);
    return;
  }
  discard_partial(std::move(part));
  if (download_cancelled(job.id, job.generation))
    ctx.events->send(event::modelo_cancelado, job.id);
  else
    ctx.events->send(event::modelo_erro, {job.id, std::string(download_error_code(DownloadError::Arquivo))});
}

}  // namespace lav
