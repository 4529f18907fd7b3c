// Chapter 1: the conversation, one entry per message, as styled runs.
#include <cstdio>
#include <string>
#include <unordered_map>

#include "minute/chapters.hpp"
#include "core/emoji.hpp"
#include "core/media_kind.hpp"
#include "core/text.hpp"

namespace lav {

namespace {

// Turns a conversation into the styled paragraphs of the first chapter and, on request, into plain
// text. build_chapter1 makes several passes over one marked list: it emits section, day and entry
// paragraphs in message order, then closes the entries, numbers them and, for continuous text,
// merges them. The marks tell the later passes which paragraphs are entries, so headings are
// neither punctuated nor numbered. content_runs supplies the body of an entry and reads figure
// numbers from the ImageList, which therefore has to be filled beforehand.
constexpr const char* kMonths[12] = {"janeiro", "fevereiro", "março",    "abril",   "maio",     "junho",
                                     "julho",   "agosto",    "setembro", "outubro", "novembro", "dezembro"};

enum class Mark { Entry, Section, Day };

struct MarkedParagraph {
  Paragraph runs;
  Mark mark;
};

std::string two_digits(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

// "%d/%m/%Y %H:%M".
std::string entry_date(const LocalDateTime& t) {
  Date d = t.date();
  std::string out = two_digits(static_cast<unsigned>(d.day())) + "/" + two_digits(static_cast<unsigned>(d.month())) + "/";
  append_year(out, static_cast<int>(d.year()));
  out += " " + two_digits(t.hour()) + ":" + two_digits(t.minute());
  return out;
}

std::string entry_time(const LocalDateTime& t) { return two_digits(t.hour()) + ":" + two_digits(t.minute()); }

std::string day_heading(const Date& d) {
  std::string out = std::to_string(static_cast<unsigned>(d.day())) + " de " +
                    kMonths[static_cast<unsigned>(d.month()) - 1] + " de ";
  append_year(out, static_cast<int>(d.year()));
  out += ":";
  return out;
}

std::string quoted(std::string_view text) { return "“" + describe_emojis(trim(text)) + "”"; }

std::string media_line(const MediaRef& media, const ImageList& images) {
  std::string base(media_base_name(media.filename));
  switch (media.kind) {
    case MediaKind::voice_note:
    case MediaKind::audio: return "[Áudio: " + base + "]";
    case MediaKind::image:
      // The lookup takes the full file name as the message holds it, while the label shows only
      // its last part. An image that is not in the list gets the label without a number.
      if (auto n = images.number_of(media.filename)) return "[Figura " + std::to_string(*n) + ": " + base + "]";
      return "[Imagem: " + base + "]";
    case MediaKind::video: return "[Vídeo: " + base + "]";
    case MediaKind::sticker: return "[Figurinha]";
    case MediaKind::gif: return "[GIF]";
    case MediaKind::document: return "[Documento: " + base + "]";
    case MediaKind::other: return "[Arquivo: " + base + "]";
  }
  return "[Arquivo: " + base + "]";
}

void content_runs(Paragraph& p, const MessageContent& content, const TranscriptCopyMap& transcripts,
                  const ImageList& images) {
  if (const auto* text = std::get_if<TextContent>(&content)) {
    p.push_back({quoted(text->text), RunStyle::Quote});
    return;
  }
  if (const auto* sys = std::get_if<SystemContent>(&content)) {
    // Only reached with include_system on, which the minute never passes.
    p.push_back({quoted(sys->text), RunStyle::Quote});
    return;
  }
  // std::get throws on any other alternative, so text and system contents must have returned
  // before this point.
  const MediaRef& media = std::get<MediaRef>(content);
  if (media.omitted) {
    p.push_back({"[" + std::string(media_kind_label(media.kind)) + " não incluído no export]", RunStyle::Plain});
    return;
  }
  if (!media.filename.empty()) {
    // A transcript replaces the bracketed media line. Its duration is added only when the end is
    // known: an end of 83500 ms gives "Áudio: a.opus, 1:23: " before the quoted text.
    if (auto it = transcripts.find(media.filename); it != transcripts.end()) {
      std::string label = "Áudio: " + std::string(media_base_name(media.filename));
      if (it->second.end_ms) label += ", " + duration_text(*it->second.end_ms);
      p.push_back({label + ": ", RunStyle::Plain});
      p.push_back({quoted(it->second.text), RunStyle::Quote});
      return;
    }
  }
  std::string line = media_line(media, images);
  if (media.caption && !is_blank(*media.caption)) line += " — legenda: " + describe_emojis(trim(*media.caption));
  p.push_back({std::move(line), RunStyle::Plain});
}

}  // namespace

bool is_heading_paragraph(const Paragraph& p) noexcept { return p.size() == 1 && p[0].style == RunStyle::Heading; }

// Cuts at the last "/" or "\", whichever comes later. The result is a view into the argument, so
// the caller's string must outlive it.
std::string_view media_base_name(std::string_view name) noexcept {
  auto pos = name.find_last_of("/\\");
  return pos == std::string_view::npos ? name : name.substr(pos + 1);
}

// Milliseconds are cut to whole seconds and a negative end counts as zero. Minutes do not roll
// over into hours: 3725000 ms is 3725 s and gives "62:05".
std::string duration_text(std::int64_t end_ms) {
  std::int64_t secs = end_ms < 0 ? 0 : end_ms / 1000;
  return std::to_string(secs / 60) + ":" + two_digits(static_cast<unsigned>(secs % 60));
}

Chapter build_chapter1(const Conversation& conversation, const TranscriptCopyMap& transcripts,
                       const ImageList& images, const Chapter1Options& options) {
  std::unordered_map<std::string, std::string> names;
  for (const Participant& p : conversation.participants) names[p.id] = p.display;

  std::vector<MarkedParagraph> paragraphs;
  // Points at a string inside the conversation, which outlives the loop. A message without a
  // section leaves it as it is, so a later message of the same section brings no second heading.
  const std::string* current_section = nullptr;
  std::optional<std::int32_t> last_day;

  for (const Message& m : conversation.messages) {
    if (m.section && (!current_section || *current_section != *m.section)) {
      paragraphs.push_back({{{*m.section, RunStyle::Heading}}, Mark::Section});
      current_section = &*m.section;
    }
    // Stands between the section step and the day step: a skipped system message can still open
    // its section, but it cannot leave a day heading with no entry below it.
    if (std::holds_alternative<SystemContent>(m.content) && !options.include_system) continue;
    // An empty last_day differs from every day, so the first entry gets a heading. A new section
    // does not reset it, so a day that runs on into the next section is not announced again.
    if (options.data_como_topico && last_day != m.timestamp.days) {
      paragraphs.push_back({{{day_heading(m.timestamp.date()), RunStyle::Heading}}, Mark::Day});
      last_day = m.timestamp.days;
    }
    Paragraph p;
    if (!options.data_como_topico) p.push_back({"[" + entry_date(m.timestamp) + "] ", RunStyle::Plain});
    std::string author = "(desconhecido)";
    if (m.author) {
      if (auto it = names.find(*m.author); it != names.end()) author = it->second;
    }
    p.push_back({std::move(author), RunStyle::Author});
    p.push_back({": ", RunStyle::Plain});
    content_runs(p, m.content, transcripts, images);
    if (options.data_como_topico) p.push_back({" - " + entry_time(m.timestamp), RunStyle::Plain});
    paragraphs.push_back({std::move(p), Mark::Entry});
  }

  // Closing punctuation: ";" after every entry, "." after the last one.
  MarkedParagraph* last_entry = nullptr;
  // The list does not grow in this loop, so last_entry stays valid until its ";" is overwritten.
  // Three entries end in ";", ";" and ".".
  for (auto& p : paragraphs) {
    if (p.mark != Mark::Entry) continue;
    p.runs.push_back({";", RunStyle::Plain});
    last_entry = &p;
  }
  if (last_entry) last_entry->runs.back().text = ".";

  if (options.numerar_entradas) {
    std::uint64_t n = 0;
    for (auto& p : paragraphs) {
      if (p.mark != Mark::Entry) continue;
      p.runs.insert(p.runs.begin(), StyledRun{std::to_string(++n) + ") ", RunStyle::EntryNumber});
    }
  }

  Chapter chapter;
  chapter.title = "CAPÍTULO 1 — TEOR DA CONVERSA";
  if (!options.texto_continuo) {
    for (auto& p : paragraphs) chapter.paragraphs.push_back(std::move(p.runs));
    return chapter;
  }
  // Only a section heading breaks the running paragraph; day headings flow into it. A day is
  // pushed together with its entry, so the merged paragraph has more than one run and
  // is_heading_paragraph does not take it for a heading.
  std::optional<Paragraph> open;
  for (auto& p : paragraphs) {
    if (p.mark == Mark::Section) {
      if (open) chapter.paragraphs.push_back(std::move(*open));
      // A moved-from optional still holds a value; without the reset the next section would push
      // an emptied paragraph.
      open.reset();
      chapter.paragraphs.push_back(std::move(p.runs));
      continue;
    }
    if (!open) {
      open = std::move(p.runs);
      continue;
    }
    open->push_back({" ", RunStyle::Plain});
    for (auto& r : p.runs) open->push_back(std::move(r));
  }
  if (open) chapter.paragraphs.push_back(std::move(*open));
  return chapter;
}

std::string render_chapter1_text(const Chapter& chapter) {
  std::string out = chapter.title + "\n\n";
  for (const Paragraph& p : chapter.paragraphs) {
    if (is_heading_paragraph(p)) {
      out += "\n" + p[0].text + "\n\n";
      continue;
    }
    for (const StyledRun& r : p) out += r.text;
    out += "\n";
  }
  return out;
}

std::string chapter1_text(const Conversation& conversation, const TranscriptCopyMap& transcripts,
                          const ImageList& images, const Chapter1Options& options) {
  return render_chapter1_text(build_chapter1(conversation, transcripts, images, options));
}

}  // namespace lav
