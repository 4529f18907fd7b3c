// Review rows, review marks, edited texts and the media of the review.
#include "app/review.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <unordered_map>

#include "media/media_fetch.hpp"
#include "media/media_scheme.hpp"
#include "media/temp_folders.hpp"
#include "app/commands.hpp"
#include "core/conversation.hpp"
#include "core/emoji.hpp"
#include "core/media_kind.hpp"
#include "core/text.hpp"
#include "app/runtime.hpp"
#include "platform/files.hpp"
#include "platform/opener.hpp"

namespace lav {

namespace fs = std::filesystem;

namespace {

std::string row_time(const LocalDateTime& t) {
  const Date d = t.date();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u/%02u %02u:%02u", static_cast<unsigned>(d.day()),
                static_cast<unsigned>(d.month()), t.hour(), t.minute());
  return buf;
}

bool is_audio_row(const MediaRef& m) {
  return !m.omitted && !m.filename.empty() &&
         (m.kind == MediaKind::voice_note || m.kind == MediaKind::audio || m.kind == MediaKind::video);
}

std::optional<Conversation> period_copy(AppState& state) {
  std::optional<Conversation> conversation = state.conversation.get();
  if (!conversation) return std::nullopt;
  DateRange range = state.range.get();
  return filter_to_range(*conversation, range);
}

}  // namespace

std::vector<ReviewRow> build_review_rows(const Conversation& period, const TranscriptMap& transcripts) {
  std::unordered_map<std::string, std::string> display;
  for (const Participant& p : period.participants) display[p.id] = p.display;

  std::vector<ReviewRow> rows;
  rows.reserve(period.messages.size());
  std::optional<std::string> last_section;
  for (const Message& m : period.messages) {
    if (m.section && m.section != last_section) {
      ReviewRow s;
      s.kind = "section";
      s.text = *m.section;
      rows.push_back(std::move(s));
      last_section = m.section;
    }
    ReviewRow r;
    r.time = row_time(m.timestamp);
    if (m.author && !display.empty()) {
      if (auto it = display.find(*m.author); it != display.end()) r.author = it->second;
    }
    if (const auto* t = std::get_if<TextContent>(&m.content)) {
      r.kind = "text";
      r.text = describe_emojis(trim(t->text));
    } else if (const auto* s = std::get_if<SystemContent>(&m.content)) {
      r.kind = "system";
      r.author.reset();
      r.text = std::string(trim(s->text));
    } else {
      const MediaRef& media = std::get<MediaRef>(m.content);
      r.media_kind = std::string(media_kind_label(media.kind));
      if (is_audio_row(media)) {
        r.kind = "audio";
        r.filename = media.filename;
        if (auto it = transcripts.find(media.filename); it != transcripts.end()) {
          r.degravacao = transcript_text(it->second);
          r.reviewed = it->second.reviewed;
        } else {
          r.degravacao = std::string();
          r.pendente = true;
        }
      } else {
        r.kind = "media";
        if (!media.omitted) r.filename = media.filename;
      }
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

std::uint64_t count_pending_review(const Conversation& period, const TranscriptMap& transcripts) {
  std::uint64_t n = 0;
  for (const MediaRef* m : transcribable_media(period, true, true)) {
    auto it = transcripts.find(m->filename);
    if (it == transcripts.end() || !it->second.reviewed) ++n;
  }
  return n;
}

void serialize_review_rows(json::Writer& w, const std::vector<ReviewRow>& rows) {
  w.begin_array();
  for (const ReviewRow& r : rows) {
    w.begin_object();
    w.key("time").string(r.time);
    w.key("author").string_or_null(r.author);
    w.key("kind").string(r.kind);
    w.key("text").string_or_null(r.text);
    w.key("media_kind").string_or_null(r.media_kind);
    w.key("filename").string_or_null(r.filename);
    w.key("degravacao").string_or_null(r.degravacao);
    w.key("pendente").boolean(r.pendente);
    w.key("reviewed").boolean(r.reviewed);
    w.end_object();
  }
  w.end_array();
}

Result<std::vector<ReviewRow>> review_rows(AppState& state) {
  auto period = period_copy(state);
  if (!period) return fail_text("nenhuma conversa carregada");
  auto map = state.transcripts->lock();
  return build_review_rows(*period, *map);
}

std::uint64_t pending_review(AppState& state) {
  auto period = period_copy(state);
  if (!period) return 0;
  auto map = state.transcripts->lock();
  return count_pending_review(*period, *map);
}

void set_reviewed(AppState& state, std::string_view filename, bool reviewed) {
  auto map = state.transcripts->lock();
  if (auto it = map->find(filename); it != map->end()) it->second.reviewed = reviewed;
}

void set_edited_text(AppState& state, std::string_view filename, std::string texto) {
  auto map = state.transcripts->lock();
  if (auto it = map->find(filename); it != map->end()) {
    it->second.edited_text = std::move(texto);
  } else {
    VoiceTranscript t;
    t.edited_text = std::move(texto);
    map->emplace(std::string(filename), std::move(t));
  }
}

bool may_open_with_default_app(std::string_view filename) {
  auto cut = filename.find_last_of("/\\");
  std::string_view leaf = cut == std::string_view::npos ? filename : filename.substr(cut + 1);
  auto dot = leaf.rfind('.');
  if (dot == std::string_view::npos) return false;
  // The kind of the extension alone: "IMG-x.desktop" is no image.
  std::string probe = "_" + std::string(leaf.substr(dot));
  return media_kind_from_filename(probe) != MediaKind::other;
}

Status open_media_file(AppState& state, std::string_view filename) {
  std::optional<fs::path> origin = state.export_path.get();
  if (!origin) return fail_text("origem não definida");
  const std::string refused = "este tipo de arquivo não pode ser aberto: " + std::string(filename);
  if (!may_open_with_default_app(filename)) return fail_text(refused);
  if (folder_exists(*origin)) {
    auto found = media_path_in_folder(*origin, filename);
    if (!found) return fail_text("arquivo não encontrado: " + std::string(filename));
    // The file actually opened (a link's target) must pass the same test.
    if (!may_open_with_default_app(found->filename().string())) return fail_text(refused);
    platform::open_with_default_app(*found);
    return {};
  }
  LAV_TRY(bytes, resolve_media(*origin, filename));
  LAV_TRY(target, write_private_file(kViewTempFolder, plain_components(filename), bytes));
  platform::open_with_default_app(target);
  return {};
}

namespace {

// Appends the Base64 of the bytes to `out`, which grows once.
void append_base64(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + 4 * ((bytes.size() + 2) / 3));
  // EVP_EncodeBlock takes an int length: encode in large whole-triple pieces.
  constexpr std::size_t kPiece = 3u << 20;
  std::size_t in = 0, put = start;
  while (in < bytes.size()) {
    std::size_t n = std::min(kPiece, bytes.size() - in);
    int w = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + put),
                            reinterpret_cast<const unsigned char*>(bytes.data() + in), static_cast<int>(n));
    put += static_cast<std::size_t>(w);
    in += n;
  }
  out.resize(put);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

Result<std::string> media_data_url(AppState& state, std::string_view filename) {
  std::optional<fs::path> origin = state.export_path.get();
  if (!origin) return fail_text("origem não definida");
  LAV_TRY(file, read_media_file(*origin, filename, kMediaDataUrlLimit));
  std::string url = "data:" + media_mime_type(filename) + ";base64,";
  append_base64(url, file.bytes);
  return url;
}

void media_scheme_handler(AppState& state, BlockingPool& pool, MediaRequest request, MediaResponder respond) {
  std::optional<MediaRequestData> data = media_request_data(request, state.export_path.get());
  if (!data) {
    respond(method_not_allowed_response());
    return;
  }
  pool.submit([data = std::move(*data), respond = std::move(respond)] { respond(media_scheme_blocking_body(data)); });
}

namespace commands {

Status preview_conferencia(Call& c) {
  LAV_TRY(rows, review_rows(c.app.state));
  serialize_review_rows(c.out, rows);
  return {};
}

Status conferencia_pendente(Call& c) {
  c.out.u64(pending_review(c.app.state));
  return {};
}

Status set_conferido(Call& c, const SetConferidoArgs& a) {
  set_reviewed(c.app.state, a.filename, a.reviewed);
  return {};
}

Status set_degravacao(Call& c, const SetDegravacaoArgs& a) {
  set_edited_text(c.app.state, a.filename, a.texto);
  return {};
}

Status abrir_midia(Call& c, const FilenameArgs& a) { return open_media_file(c.app.state, a.filename); }

Status audio_data_url(Call& c, const FilenameArgs& a) {
  LAV_TRY(url, media_data_url(c.app.state, a.filename));
  c.out.string(url);
  return {};
}

// Loads the named files into the process-wide cache, one after the other,
// ignoring every failure; nothing without an export path.
Status prewarm_audio(Call& c, const PrewarmAudioArgs& a) {
  std::optional<fs::path> origin = c.app.state.export_path.get();
  if (!origin) return {};
  for (const std::string& name : a.filenames) (void)cached_media_bytes(*origin, name);
  return {};
}

}  // namespace commands

}  // namespace lav
