#pragma once
// The loose-file queue: audio and video files that belong to no
// conversation, transcribed one by one on a worker thread of their own and
// reported to the page through "avulsos://" events; and the export of their
// texts as .txt files, one DOCX, the clipboard's text and one item's view.
#include <atomic>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/events.hpp"
#include "app/record.hpp"
#include "app/state.hpp"
#include "app/transcription.hpp"
#include "core/json.hpp"
#include "engine/engine.hpp"
#include "platform/result.hpp"

namespace lav {

// One file of the queue.
struct LooseFile {
  std::uint64_t id = 0;
  std::string path;              // trimmed as given; never sent to the page
  std::string nome;              // the display name
  std::string status = "ocioso"; // "ocioso", "fila", "degravando", "pronto", "erro"
  std::uint32_t pct = 0;
  double secs = 0;
  std::string lang;   // the label of the language it was last queued with
  std::string texto;  // the segment texts joined
  std::string hash;   // SHA-256 of the file, filled by the first view
  std::string erro;
  // What the clerk queued it with; the worker transcribes it so, whichever
  // run takes it.
  std::optional<std::string> language;
  engine::Effort effort = engine::Effort::balanced;
};

struct LooseQueueData {
  std::vector<LooseFile> items;  // oldest first
  bool running = false;
  bool cancel_requested = false;
  std::uint64_t next_id = 0;
};

// Shared by the working state, the worker and the progress callback. Every
// field under one lock but the abort flag, which the engine reads during
// inference.
struct LooseFileQueue {
  Guarded<LooseQueueData> data;
  engine::AbortFlag abort_flag = std::make_shared<std::atomic<bool>>(false);
};

inline constexpr const char* kNothingToTranscribe = "nada para degravar";
inline constexpr const char* kNothingToExport = "nenhuma degravação pronta para exportar";
inline constexpr const char* kUnknownFormat = "formato desconhecido";
inline constexpr const char* kInvalidFolder = "pasta de destino inválida";

// The display name: the last component of the path (slash and backslash
// both separate, trailing separators ignored); the whole path when it has
// none (a bare drive root).
std::string loose_display_name(std::string_view path);

// The language the worker hands the engine: none for an empty, blank or
// "auto" text (automatic detection), else the trimmed code.
std::optional<std::string> loose_language(std::string_view idioma);
// "detecção automática", "português", "inglês", "espanhol" or the code.
std::string loose_language_label(const std::optional<std::string>& language);

// The `LooseQueueState` of the data: {"items": [rows], "running"}.
void write_loose_queue_state(json::Writer& w, const LooseQueueData& q);
std::string loose_queue_state_json(LooseFileQueue& queue);

// (nome, texto) of every "pronto" item, in list order.
std::vector<std::pair<std::string, std::string>> finished_loose_files(const LooseQueueData& q);

// The queue's operations behind the commands.
void add_loose_files(LooseFileQueue& queue, const std::vector<std::string>& paths);
void remove_loose_file(LooseFileQueue& queue, std::uint64_t id);
void clear_loose_files(LooseFileQueue& queue);
void cancel_loose_run(LooseFileQueue& queue);

using LooseTranscriber = std::function<Result<VoiceTranscript, engine::TranscribeError>(
    const engine::EngineContext&, const std::filesystem::path&, const engine::TranscribeOptions&,
    engine::ProgressCallback, engine::AbortFlag)>;

// What the worker asks of the machine and the engine; tests stand in their
// own. Empty members: the machine's devices, the engine's own calls.
struct LooseHooks {
  ComputeDevices* devices = nullptr;
  ModelLoader load_model;
  LooseTranscriber transcribe;
};

// Queues the "ocioso" and "erro" items among `ids` with the language and
// the settings' effort, and starts the worker unless one runs; the errors
// are the model lookup's and "nada para degravar".
Status start_loose_run(App& app, const std::vector<std::uint64_t>& ids, std::string_view idioma,
                       const LooseHooks& hooks = {});

struct LooseWorkerInput {
  std::shared_ptr<LooseFileQueue> queue;
  std::filesystem::path model_path;
  bool force_cpu = false;
  EventSink* events = nullptr;
  LooseHooks hooks;
};

// The worker's thread: one model load, then the "fila" items in list order
// until none is left or a cancel is seen.
void loose_file_worker(LooseWorkerInput input);

// The export.
// The base of an item's .txt name: the stem of its last component, or
// "degravacao" when it has none.
std::string loose_text_base(std::string_view nome);
// The message of a written export, or its error text.
Result<std::string> export_loose_files(LooseFileQueue& queue, std::string_view formato,
                                       const std::filesystem::path& destino);
// Every finished transcript as one text: name, blank line, text; items
// separated by a blank line.
std::string loose_ready_text(LooseFileQueue& queue);

struct LooseFileText {
  std::string nome, texto, hash;
  std::string to_json() const;
};
constexpr auto describe(std::type_identity<LooseFileText>) {
  using T = LooseFileText;
  return record<T>("LooseFileText", field("nome", &T::nome), field("texto", &T::texto), field("hash", &T::hash));
}
// One item's name and text, and the digest of its file, computed at the
// first view that can read it and kept from then on.
LooseFileText view_loose_file(LooseFileQueue& queue, std::uint64_t id);

}  // namespace lav
