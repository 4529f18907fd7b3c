#pragma once
// The catalogue of downloadable speech models and their verified download:
// one dedicated thread per download, an HTTPS GET streamed in blocks of
// 64 KiB into a partial file while its SHA-256 is computed on the same
// blocks, three attempts, and the "modelo://" events. A newer download or a
// cancel of the same id supersedes the running one through a per-id
// generation number.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/events.hpp"
#include "app/resolver.hpp"
#include "app/https_client.hpp"
#include "platform/file_system.hpp"

namespace lav {

struct ModelInfo {
  std::string_view id;
  std::string_view nome;
  std::string_view file;
  std::string_view sha256;  // 64 lower-case hexadecimal digits
  std::string_view sub;
  std::uint64_t bytes = 0;
  bool rec = false;
};

// The downloadable models, in the order of every list answer.
extern const std::array<ModelInfo, 3> kModelCatalogue;

// The model server: the files of the speech library's public model
// repository at one fixed revision, so that what it serves under each name
// cannot change under the catalogue's digests. A model's address is this
// base, "/" and its file name.
inline constexpr std::string_view kModelDownloadBase =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1";

// Test settings: a base address to use in place of kModelDownloadBase and a
// file of certificates to trust in place of the system's (a local server).
// The catalogue's sizes and digests still decide what is installed.
inline constexpr const char* kTestModelBaseVariable = "LAVRATO_TEST_MODEL_BASE";
inline constexpr const char* kTestModelCaVariable = "LAVRATO_TEST_MODEL_CA";

// The entry of that id (exact, case-sensitive), or null.
const ModelInfo* find_catalogue_model(std::string_view id);

// "Lavrato/models" in the user's application-data folder
// (platform::app_data_dir).
std::filesystem::path models_dir();

// Whether two path texts name the same path, component by component, with
// "/" and "\" alike.
bool same_path_text(std::string_view a, std::string_view b);

// The per-id generation counters (process-wide, under one lock).
std::uint64_t bump_download_generation(std::string_view id);
bool download_cancelled(std::string_view id, std::uint64_t generation);

// The partial file of one download attempt, open for writing and locked
// for as long as it is open: "<stem>.<16 hexadecimal digits>.part" beside
// the final path ("ggml-medium.bin" writes "ggml-medium.3f9c...e1.part"),
// made new under a random name, never through a link, so that no other
// download (of this process or another) writes it and no clean-up takes it.
struct PartialFile {
  UniqueFd fd;
  std::filesystem::path path;
};
Result<PartialFile> create_partial_file(const std::filesystem::path& final_path);

// Removes the partial files of that model left behind by earlier downloads
// ("<stem>.part" and "<stem>.<hexadecimal digits>.part") that no writer
// holds locked.
void remove_stale_partials(const std::filesystem::path& final_path);

// The codes of a download's end other than success (the `message` of
// "modelo://erro", but "cancelado", which is never sent as one).
enum class DownloadError { Conectar, Arquivo, Integridade, Cancelado };
std::string_view download_error_code(DownloadError e);

// One download, as `baixar_modelo` hands it to its thread.
struct DownloadJob {
  std::string id;
  std::uint64_t generation = 0;
  std::string url;
  std::filesystem::path final_path;
  std::uint64_t expected_size = 0;
  std::string expected_sha256;
};

// What the download needs besides the job; tests shorten the pause and
// point the client at a local server.
struct DownloadContext {
  EventSink* events = nullptr;
  // A new client for each attempt.
  std::function<std::unique_ptr<HttpsClient>()> new_client;
  // The pause between attempts: `pause_waits` waits of `pause_step`, the
  // cancel tested before each and after the last.
  std::chrono::milliseconds pause_step{100};
  int pause_waits = 20;
};

inline constexpr int kDownloadAttempts = 3;
inline constexpr std::uint64_t kProgressStep = 4'000'000;

// The attempts, with their events. Each attempt writes a partial file of
// its own and removes it when it fails or is cancelled; success answers the
// partial file that passed the checks, flushed, still open and locked.
Result<PartialFile, DownloadError> download_model_file(const DownloadJob& job, const DownloadContext& ctx);

// The thread's body: the download, then the model moved into place (the
// checked partial file renamed over the final name in one step, once its
// name is seen to still be that very file) and the last event.
void model_download_worker(const DownloadJob& job, const DownloadContext& ctx);

// The client settings of the program's downloads: the system's resolution
// in IPv4-first order and the trusted certificates of the test setting.
HttpsSettings default_https_settings();

}  // namespace lav
