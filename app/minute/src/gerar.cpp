// The minute command.
#include "app/gerar.hpp"

#include "minute/minute.hpp"
#include "app/minute_commands.hpp"
#include "core/conversation.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/opener.hpp"

namespace lav {

namespace fs = std::filesystem;

namespace {

// The minute's page, style and chapter options as the settings give them.
PageLayout page_layout_from(const Settings& s) {
  PageLayout l;
  // Zero keeps the count PageLayout starts with. The sizes and margins below have no such
  // fallback: they are copied as they are, zero included.
  if (s.figs_por_linha != 0) l.figs_por_linha = s.figs_por_linha;
  l.page_w_mm = s.page_w_mm;
  l.page_h_mm = s.page_h_mm;
  l.margin_top_mm = s.margin_top_mm;
  l.margin_bottom_mm = s.margin_bottom_mm;
  l.margin_left_mm = s.margin_left_mm;
  l.margin_right_mm = s.margin_right_mm;
  return l;
}

TextStyle text_style_from(const Settings& s) {
  // Matched to TextStyle's members by position, so the order has to follow its declaration: two
  // flags of the same type swapped here would still compile.
  return TextStyle{s.font_family, s.font_size_pt, s.name_bold, s.name_italic, s.quote_bold,
                   s.quote_italic, s.num_bold,     s.num_italic};
}

// System lines never reach a minute.
Chapter1Options chapter1_options_from(const Settings& s) {
  // The leading false is fixed rather than read from the settings. The other three go by position
  // too.
  return Chapter1Options{false, s.texto_continuo, s.numerar_entradas, s.data_como_topico};
}

// Room for " (N)" and far below every file system's name limit.
constexpr std::size_t kMaxFolderNameBytes = 200;

// True for the nine characters Windows refuses in a file name, and for the control characters 0 to
// 31 and 127 to 159. With both slashes replaced, a title stays one path component and cannot reach
// into another folder.
bool replaced_in_folder_name(char32_t cp) {
  switch (cp) {
    case U'\\': case U'/': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
      return true;
    default:
      return cp < 32 || (cp >= 127 && cp <= 159);
  }
}

// Cut to at most `max` bytes without splitting a character.
std::string_view cut_utf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  // s[end] is the first byte to be dropped. If it is a continuation byte (10xxxxxx), the cut falls
  // inside a character and moves back to that character's first byte. With max 200, "a" followed
  // by many two-byte "ç" has a continuation byte at 200, so 199 bytes are kept.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// "." and ".." would name the parent folder itself or the one above it. An empty text answers
// false, so the caller tests for that separately.
bool only_dots(std::string_view s) { return !s.empty() && s.find_first_not_of('.') == std::string_view::npos; }

}  // namespace

// `used` holds the names already given in this run and gains the one returned, so the same set has
// to be passed for each part. `index` counts from zero.
std::string part_folder_name(const std::optional<std::string>& title, std::size_t index, std::set<std::string>& used) {
  std::string base;
  if (title) {
    std::string valid = is_valid_utf8(*title) ? *title : decode_utf8_lossy(*title);
    std::string replaced;
    std::size_t i = 0;
    while (i < valid.size()) {
      char32_t cp = next_code_point(valid, i);
      if (replaced_in_folder_name(cp))
        replaced.push_back('_');
      else
        append_utf8(replaced, cp);
    }
    // The inner trim keeps leading blanks from using up the 200 bytes, and the outer one removes a
    // blank the cut may leave at the end. Blanks are trimmed after the replacement, so a leading
    // tab has already become "_" and stays.
    base = std::string(trim(cut_utf8(trim(replaced), kMaxFolderNameBytes)));
  }
  if (base.empty() || only_dots(base)) base = "conversa_" + std::to_string(index + 1);
  std::string candidate = base;
  // Fallback names are checked too: after an untitled first part, a part titled "conversa_1"
  // becomes "conversa_1 (2)". The number is added after the cut, so the result may pass 200 bytes
  // by the length of the suffix.
  for (std::uint64_t n = 2; used.count(candidate); ++n) candidate = base + " (" + std::to_string(n) + ")";
  used.insert(candidate);
  return candidate;
}

// Answers what was made: `pasta` itself when the minute was split into folders, otherwise the path
// write_minute gives. Both missing-state errors come before anything is written.
Result<fs::path> generate_minute(AppState& state, std::string_view formato, const fs::path& pasta) {
  std::optional<Conversation> conversation = state.conversation.get();
  if (!conversation) return fail_text("nenhuma conversa carregada");
  DateRange range = state.range.get();
  Conversation period = filter_to_range(*conversation, range);
  // Only the chosen period is needed from here on, so this copy of the whole conversation is
  // released before the writing starts.
  conversation.reset();
  std::optional<Path> export_path = state.export_path.get();
  if (!export_path) return fail_text("origem da conversa não definida");

  TranscriptCopyMap transcripts;
  // The texts are copied out inside the callback, so the writing below works on its own map and
  // not on the state's.
  state.transcripts->with([&](const TranscriptMap& map) {
    for (const auto& [name, t] : map) {
      TranscriptCopy copy{transcript_text(t), std::nullopt};
      // The end of the last segment stands for the length: segments ending at 1000 and 42500 give
      // 42500. Without segments it stays empty.
      if (!t.segments.empty()) copy.end_ms = t.segments.back().t1_ms;
      transcripts.emplace(name, std::move(copy));
    }
  });
  Settings settings = state.settings.get();
  PageLayout layout = page_layout_from(settings);
  TextStyle style = text_style_from(settings);
  Chapter1Options options = chapter1_options_from(settings);
  bool open_after = settings.abrir_apos_gerar;
  std::string mode = state.gerar_modo.get();

  if (mode == "split") {
    std::vector<Conversation> parts = split_by_section(period);
    // With fewer than two parts a split has nothing to separate, and control falls through to the
    // single minute below.
    if (parts.size() >= 2) {
      std::set<std::string> used;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        fs::path folder = pasta / part_folder_name(parts[i].title, i, used);
        // An error in any part ends the run at once; the folders already written for earlier parts
        // stay.
        LAV_TRY_STATUS(create_folders(folder));
        LAV_TRY(written, write_minute(parts[i], transcripts, *export_path, formato, layout, style, options, folder));
        (void)written;
      }
      if (open_after) platform::open_with_default_app(pasta);
      return pasta;
    }
  }
  LAV_TRY(written, write_minute(period, transcripts, *export_path, formato, layout, style, options, pasta));
  if (open_after) platform::open_with_default_app(written);
  return written;
}

namespace commands {

Status gerar(Call& c, const GerarArgs& a) {
  LAV_TRY(path, generate_minute(c.app.state, a.formato, fs::path(a.pasta)));
  c.out.string(path_text(path));
  return {};
}

}  // namespace commands

std::vector<CommandSpec> minute_commands() {
  using R = Runs;
  namespace c = commands;
  return {
      command("gerar", R::Task, &c::gerar, arg("formato", &c::GerarArgs::formato), arg("pasta", &c::GerarArgs::pasta)),
      command("listar_fontes", R::Main, &c::listar_fontes),
  };
}

}  // namespace lav
