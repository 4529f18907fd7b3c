// Saving and opening projects, a new project and the project path.
#include <algorithm>
#include <set>
#include <system_error>

#include "media/media_fetch.hpp"
#include "app/import.hpp"
#include "app/project.hpp"
#include "app/summary.hpp"
#include "app/project_commands.hpp"
#include "core/files.hpp"
#include "core/zip.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"

namespace lav::commands {

namespace {

// The media to carry: every named, present medium once, in order of first
// appearance.
std::vector<std::string> project_media(const Conversation& c) {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (const Message& m : c.messages) {
    const MediaRef* media = m.media();
    if (!media || media->omitted || media->filename.empty()) continue;
    if (seen.insert(media->filename).second) out.push_back(media->filename);
  }
  return out;
}

// Whether a file is a project container (it holds "project.json").
bool is_project_container(const Path& p) {
  auto zip = ZipArchive::open(p);
  if (!zip) return false;
  for (const ZipEntry& e : zip->entries())
    if (e.name == "project.json") return true;
  return false;
}

bool within(const Path& root, const Path& p) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

// Whether a save onto `target` would replace a file the loaded export reads:
// the export archive or chat file itself, or any file inside the export
// folder, where its chat and message files and all its media lie. Both the
// entry the save replaces and the file it names through links are checked.
// A project container is no export file: a self-contained project saves
// onto itself.
bool replaces_export_file(const Path& target, const Path& origin) {
  if (!platform::file_system().info(nullptr, target, platform::Links::Refuse) || is_project_container(target))
    return false;
  std::error_code ec;
  const Path root = std::filesystem::canonical(origin, ec);
  if (ec) return false;
  const bool folder = folder_exists(root);
  const Path parent = target.has_parent_path() ? target.parent_path() : Path(".");
  const Path entry = std::filesystem::weakly_canonical(parent, ec) / target.filename();
  const Path named = std::filesystem::weakly_canonical(target, ec);
  for (const Path& p : {entry, named})
    if (p == root || (folder && within(root, p))) return true;
  return false;
}

}  // namespace

Status salvar_projeto(Call& c, const PathArgs& a) {
  AppState& state = c.app.state;
  const Path target(a.path);
  // The conversation and its origin as one pair, and the change they belong to.
  std::optional<Conversation> conversation;
  std::optional<Path> origin;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> change(state.conversation_change);
    conversation = state.conversation.get();
    origin = state.export_path.get();
    generation = state.conversation_generation;
  }
  if (!conversation) return fail_text("nada para salvar");
  bool include_media = state.settings.with([](const Settings& s) { return s.incluir_acervo_no_projeto; });
  // While the media are read from a project container they go into every
  // save, whatever the setting: a record pointing at the container (or at
  // itself, saved onto it) would drop every medium it holds.
  bool self_contained = origin.has_value() && (include_media || is_project_container(*origin));

  // Writing over a file of the export would destroy the evidence the work
  // came from.
  if (origin && replaces_export_file(target, *origin))
    return fail_text("o projeto não pode ser salvo sobre o próprio arquivo da exportação");

  SaveFile record;
  {
    auto range = state.range.lock();
    auto transcripts = state.transcripts->lock();
    auto modo = state.gerar_modo.lock();
    record.range = *range;
    record.transcripts = *transcripts;
    record.gerar_modo = *modo;
    record.prepared = state.prepared->load();
  }
  record.export_path = origin ? path_text(*origin) : std::string();
  record.self_contained = self_contained;
  std::vector<std::string> media = self_contained ? project_media(*conversation) : std::vector<std::string>{};
  record.conversation = std::move(*conversation);

  LAV_TRY_STATUS(write_project_file(target, record, media, origin.value_or(Path())));
  // Later reads of the saved file must not see an index of what was there.
  forget_zip_index(target);
  {
    // The container becomes the origin only of the conversation it holds:
    // one installed while the save ran keeps its own.
    std::lock_guard<std::mutex> change(state.conversation_change);
    if (self_contained && state.conversation_generation == generation) state.export_path.set(target);
  }
  state.project_path.set(target);
  return {};
}

Status abrir_projeto(Call& c, const PathArgs& a) {
  AppState& state = c.app.state;
  // Opening while a job runs would mix its transcripts into the opened work.
  if (state.job_running()) return fail_text("já está processando");
  const Path path(a.path);
  LAV_TRY(record, load_project_file(path));

  SessionState session;
  session.summary = export_summary(record.conversation);
  session.from = record.range.from;
  session.to = record.range.to;
  session.degravado = record.prepared || !record.transcripts.empty();
  std::optional<Path> origin;
  if (record.self_contained) {
    origin = path;
  } else if (!record.export_path.empty()) {
    // A received project may name any folder of this disk: media are read
    // only from an export the finders recognise there (or from a project
    // container); else the origin is missing.
    Path saved(record.export_path);
    if (is_project_container(saved) || recognises_export(saved)) origin = std::move(saved);
  }
  session.path = origin ? path_text(*origin) : std::string();

  LAV_TRY(change, state.begin_conversation_change());
  state.conversation.set(std::move(record.conversation));
  state.export_path.set(origin);
  state.range.set(record.range);
  state.transcripts->set(std::move(record.transcripts));
  state.gerar_modo.set(record.gerar_modo.empty() ? "merged" : record.gerar_modo);
  state.prepared->store(session.degravado);
  state.pending_threads.set({});
  state.project_path.set(path);
  serialize_session_state(c.out, session);
  return {};
}

Status novo_projeto(Call& c) {
  AppState& state = c.app.state;
  LAV_TRY(change, state.begin_conversation_change());
  state.conversation.set(std::nullopt);
  state.export_path.set(std::nullopt);
  state.range.set(DateRange{});
  state.transcripts->set(TranscriptMap{});
  state.pending_threads.set({});
  state.gerar_modo.set("merged");
  state.prepared->store(false);
  state.project_path.set(std::nullopt);
  return {};
}

Status projeto_path(Call& c) {
  auto p = c.app.state.project_path.get();
  c.out.string_or_null(p ? std::optional<std::string>(path_text(*p)) : std::nullopt);
  return {};
}

}  // namespace lav::commands

namespace lav {

std::vector<CommandSpec> project_commands() {
  using R = Runs;
  namespace c = commands;
  return {
      command("abrir_projeto", R::Task, &c::abrir_projeto, arg("path", &PathArgs::path)),
      command("salvar_projeto", R::Task, &c::salvar_projeto, arg("path", &PathArgs::path)),
      command("novo_projeto", R::Main, &c::novo_projeto),
      command("projeto_path", R::Main, &c::projeto_path),
  };
}

}  // namespace lav
