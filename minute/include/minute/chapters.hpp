#pragma once
// The chapters of the minute: chapter 1 (the conversation, message by
// message, as paragraphs of styled runs), chapter 2 (the numbered figures)
// and their plain-text forms. The document writers render the same
// `Chapter` with the clerk's fonts and emphasis.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model.hpp"

namespace lav {

enum class RunStyle : std::uint8_t { Plain = 0, Author = 1, Quote = 2, Heading = 3, EntryNumber = 4 };

struct StyledRun {
  std::string text;
  RunStyle style = RunStyle::Plain;
  bool operator==(const StyledRun&) const = default;
};

using Paragraph = std::vector<StyledRun>;

// Exactly one run, of style Heading: a section or a day heading.
bool is_heading_paragraph(const Paragraph& p) noexcept;

struct Chapter {
  std::string title;
  std::vector<Paragraph> paragraphs;
  bool operator==(const Chapter&) const = default;
};

struct Chapter1Options {
  bool include_system = false;  // the minute always leaves system lines out
  bool texto_continuo = false;
  bool numerar_entradas = false;
  bool data_como_topico = false;
};

// What the minute shows of one media file's transcript.
struct TranscriptCopy {
  std::string text;                   // the effective transcript text
  std::optional<std::int64_t> end_ms;  // end of the last segment, if any
  bool operator==(const TranscriptCopy&) const = default;
};

// By exact media file name.
using TranscriptCopyMap = std::map<std::string, TranscriptCopy, std::less<>>;

// The figure images of a conversation, each once, in order of first
// appearance; a figure's number is its 1-based position.
class ImageList {
 public:
  // False when the name is already listed.
  bool add(std::string name);
  std::optional<std::uint32_t> number_of(std::string_view name) const;
  const std::vector<std::string>& names() const noexcept { return names_; }
  bool empty() const noexcept { return names_.empty(); }

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint32_t> numbers_;
};

// Images present in the export (not omitted, with a name), by full name.
ImageList collect_images(const Conversation& conversation);

// "CAPÍTULO 2 — IMAGENS", a blank line and one "Figura {} — {}" line per
// figure, or "(nenhuma imagem no período selecionado)".
std::string chapter2_text(const ImageList& images);

// The text after the last "/" or "\" of a media file name.
std::string_view media_base_name(std::string_view name) noexcept;

// Whole seconds of `end_ms` as "{minutes}:{seconds:02}" (0:00 when negative).
std::string duration_text(std::int64_t end_ms);

Chapter build_chapter1(const Conversation& conversation, const TranscriptCopyMap& transcripts,
                       const ImageList& images, const Chapter1Options& options);

// The plain-text form of a built chapter 1.
std::string render_chapter1_text(const Chapter& chapter);

std::string chapter1_text(const Conversation& conversation, const TranscriptCopyMap& transcripts,
                          const ImageList& images, const Chapter1Options& options);

}  // namespace lav
