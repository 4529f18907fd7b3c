/*
 * Puts parsed conversations into the shared AppState and answers the three import commands. One
 * conversation is installed at once; several are sorted and parked in pending_threads, with the
 * current conversation cleared, until meta_selecionar picks or merges some of them. Each install
 * obtains begin_conversation_change before its first write, so a refusal leaves the state as it
 * was. The work tied to the former chat (date range, transcripts, mode, prepared flag) is reset in
 * the same step as the conversation, since it would not fit the new one.
 */
#include "app/import.hpp"

#include <algorithm>

#include "app/import_commands.hpp"
#include "core/conversation.hpp"
#include "core/export_finder.hpp"
#include "core/model_json.hpp"

namespace lav {

// Edits the timestamps in place and keeps no mark of it, so a second call would shift them again:
// the install functions call it once per conversation, before anything reads the dates. Telegram
// and WhatsApp times pass unchanged.
void convert_times_to_local(Conversation& c) {
  if (c.source != ChatSource::meta && c.source != ChatSource::discord) return;
  for (Message& m : c.messages)
    if (auto local = utc_to_local(m.timestamp)) m.timestamp = *local;
}

namespace {

bool converting(AppState& state) {
  return state.settings.with([](const Settings& s) { return s.converter_utc_local; });
}

// Drops what belongs to the former export. Transcripts are looked up by file name, so old ones
// left here could attach to media of the new chat. The callers must already hold the conversation
// change.
void reset_work(AppState& state, const std::filesystem::path& origin) {
  state.export_path.set(origin);
  state.range.set(DateRange{});
  state.transcripts->set(TranscriptMap{});
}

// A conversation without a period gets the smallest day number, which puts it after every dated
// one in the picker's descending order.
LocalDateTime latest(const Conversation& c) {
  auto p = conversation_period(c);
  return p ? p->second : LocalDateTime{std::numeric_limits<std::int32_t>::min(), 0};
}

}  // namespace

Result<ExportSummary> install_conversation(Conversation c, const std::filesystem::path& origin, AppState& state) {
  // Shifted before the summary is built, so the dates shown are those of the stored messages; near
  // midnight the shift can change the day.
  if (converting(state)) convert_times_to_local(c);
  ExportSummary summary = export_summary(c);
  // Held until the function returns, so it covers all the writes below. The conversion and the
  // summary come first and touch only the local copy.
  LAV_TRY(change, state.begin_conversation_change());
  state.conversation.set(std::move(c));
  reset_work(state, origin);
  state.pending_threads.set({});
  state.gerar_modo.set("merged");
  state.prepared->store(false);
  return summary;
}

Result<ExportSummary> install_threads(std::vector<Conversation> conversations, const std::filesystem::path& origin,
                                      AppState& state) {
  // Guards the calls to front() below, which are undefined on an empty vector.
  LAV_CHECK(!conversations.empty(), "install_threads without conversations");
  if (converting(state))
    for (Conversation& c : conversations) convert_times_to_local(c);
  // Stable, so conversations whose last messages have the same time keep the order in which they
  // were found.
  if (conversations.size() > 1)
    std::stable_sort(conversations.begin(), conversations.end(),
                     [](const Conversation& a, const Conversation& b) { return latest(a) > latest(b); });
  LAV_TRY(change, state.begin_conversation_change());
  reset_work(state, origin);
  state.gerar_modo.set("merged");
  state.prepared->store(false);
  if (conversations.size() == 1) {
    // Taken before the move on the next line, which leaves the vector's element without dependable
    // content.
    ExportSummary summary = export_summary(conversations.front());
    state.conversation.set(std::move(conversations.front()));
    state.pending_threads.set({});
    return summary;
  }
  ExportSummary summary = waiting_summary(conversations.front().source, conversations.size());
  // Cleared so that the former chat does not stand beside the new export path while the picker
  // waits for a choice.
  state.conversation.set(std::nullopt);
  state.pending_threads.set(std::move(conversations));
  return summary;
}

std::vector<ThreadEntry> build_thread_entries(const std::vector<Conversation>& pending) {
  std::vector<ThreadEntry> out;
  out.reserve(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const Conversation& c = pending[i];
    ThreadEntry e;
    // The position in pending_threads, which the picker sends back to meta_selecionar; it holds
    // only until another import replaces that list. The fallback title counts from 1, so index 0
    // without a title reads "Conversa 1".
    e.index = i;
    e.title = c.title ? *c.title : "Conversa " + std::to_string(i + 1);
    for (const Participant& p : c.participants) e.participants.push_back(p.display);
    e.messages = c.messages.size();
    e.audios = transcribable_media(c, true, true).size();
    // Omitted images are not counted.
    for (const Message& m : c.messages)
      if (const MediaRef* media = m.media(); media && !media->omitted && media->kind == MediaKind::image) ++e.images;
    if (auto p = conversation_period(c)) {
      e.date_from = p->first.date();
      e.date_to = p->second.date();
    }
    out.push_back(std::move(e));
  }
  return out;
}

void write_thread_entry(json::Writer& w, const ThreadEntry& e) { write_value(w, e); }

void serialize_thread_list(json::Writer& w, const std::vector<ThreadEntry>& entries) { write_value(w, entries); }

// Copies, so the pending list stays whole for another choice. The order of the indices is kept, an
// index past the end is skipped and a repeated one gives a second copy: with two pending, [1,7,1]
// returns the second conversation twice.
std::vector<Conversation> select_threads(const std::vector<std::uint64_t>& indices,
                                         const std::vector<Conversation>& pending) {
  std::vector<Conversation> out;
  for (std::uint64_t i : indices)
    if (i < pending.size()) out.push_back(pending[i]);
  return out;
}

namespace commands {

Status meta_conversas(Call& c) {
  c.app.state.pending_threads.with(
      [&](const std::vector<Conversation>& pending) { serialize_thread_list(c.out, build_thread_entries(pending)); });
  return {};
}

// Replaces the conversation with the chosen one, or with a merge of several. The failing exit
// comes before the first write, so an empty choice changes nothing. pending_threads is kept for a
// later choice, and export_path too, since the whole list came from that export.
Status meta_selecionar(Call& c, const MetaSelecionarArgs& a) {
  AppState& state = c.app.state;
  // Selecting while a job runs would mix its transcripts into the new choice.
  LAV_TRY(change, state.begin_conversation_change());
  auto chosen = state.pending_threads.with(
      [&](const std::vector<Conversation>& pending) { return select_threads(a.indices, pending); });
  if (chosen.empty()) return fail_text("selecione ao menos uma conversa");
  Conversation result = chosen.size() == 1 ? std::move(chosen.front()) : merge_conversations(std::move(chosen));
  ExportSummary summary = export_summary(result);
  state.conversation.set(std::move(result));
  state.range.set(DateRange{});
  state.transcripts->set(TranscriptMap{});
  // Only the exact text "split" selects that mode; another value, "Split" included, falls back to
  // "merged".
  state.gerar_modo.set(a.modo == "split" ? "split" : "merged");
  state.prepared->store(false);
  write_export_summary(c.out, summary);
  return {};
}

Status analisar_export(Call& c, const PathArgs& a) {
  AppState& state = c.app.state;
  // Importing while a job runs would let the job write transcripts of the old
  // chat into the new one (file names repeat across chats). Refused at once,
  // and again at the install (a job may start while the export is read).
  if (state.job_running()) return fail_text("já está processando");
  // A bare name is a file of the current folder, whose parent is ".".
  std::filesystem::path chosen = a.path;
  // "result.json" becomes "./result.json", so the origin is "." and not an empty path. An empty
  // argument stays empty, to reach the finders and get their error text.
  if (!chosen.empty() && !chosen.has_parent_path()) chosen = std::filesystem::path(".") / chosen;
  LAV_TRY(summary, import_export_path(chosen, state));
  // The new work is not the project that was open or saved before: the next
  // save asks for a file instead of writing over that project.
  state.project_path.set(std::nullopt);
  write_export_summary(c.out, summary);
  return {};
}

}  // namespace commands

std::vector<CommandSpec> import_commands() {
  using R = Runs;
  namespace c = commands;
  return {
      command("analisar_export", R::Task, &c::analisar_export, arg("path", &PathArgs::path)),
      command("meta_conversas", R::Main, &c::meta_conversas),
      command("meta_selecionar", R::Main, &c::meta_selecionar, arg("indices", &c::MetaSelecionarArgs::indices),
              arg("modo", &c::MetaSelecionarArgs::modo)),
  };
}

}  // namespace lav
