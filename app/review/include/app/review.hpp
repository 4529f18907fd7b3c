#pragma once
// The review of the transcriptions: the rows of the review screen, the count
// of items still to review, review marks and edited texts, and the media
// opened with the default application or answered as a data URL.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/record.hpp"
#include "app/state.hpp"
#include "media/media_scheme.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "platform/result.hpp"

namespace lav {

struct ReviewRow {
  std::string time;                      // "%d/%m %H:%M"; empty for a section row
  std::optional<std::string> author;     // display name
  std::string kind;                      // "section", "text", "system", "media", "audio"
  std::optional<std::string> text;
  std::optional<std::string> media_kind; // "Áudio", "Imagem", ...
  std::optional<std::string> filename;
  std::optional<std::string> degravacao; // effective transcript text of an audio row
  bool pendente = false;
  bool reviewed = false;
  bool operator==(const ReviewRow&) const = default;
};
constexpr auto describe(std::type_identity<ReviewRow>) {
  using R = ReviewRow;
  return record<R>("ReviewRow", field("time", &R::time), field("author", &R::author), field("kind", &R::kind),
                   field("text", &R::text), field("media_kind", &R::media_kind), field("filename", &R::filename),
                   field("degravacao", &R::degravacao), field("pendente", &R::pendente),
                   field("reviewed", &R::reviewed));
}


// The rows of a period copy of a conversation (messages already cut).
std::vector<ReviewRow> build_review_rows(const Conversation& period_copy, const TranscriptMap& transcripts);

// Media to transcribe of a period copy (all three kinds) without a
// transcript or not marked reviewed; each message counts by itself.
std::uint64_t count_pending_review(const Conversation& period_copy, const TranscriptMap& transcripts);

// The rows as a JSON array, keys in the record's order.
void serialize_review_rows(json::Writer& out, const std::vector<ReviewRow>& rows);

// The working-state operations behind the review commands.
Result<std::vector<ReviewRow>> review_rows(AppState& state);
std::uint64_t pending_review(AppState& state);
void set_reviewed(AppState& state, std::string_view filename, bool reviewed);
void set_edited_text(AppState& state, std::string_view filename, std::string texto);

// Media opened with the default application: media, images and documents
// only, told by the extension (a name prefix never lets a program through).
bool may_open_with_default_app(std::string_view filename);
// Opens the media file; a folder export's file in place, an archived one
// through a private copy under "lavrato_view".
Status open_media_file(AppState& state, std::string_view filename);

// The largest file answered as a data URL (its text is a third larger).
inline constexpr std::uint64_t kMediaDataUrlLimit = std::uint64_t{64} << 20;

// "data:" + media type + ";base64," + the file's Base64; a file of more
// than kMediaDataUrlLimit bytes is refused with the media fetch's
// "mídia grande demais para ser carregada na memória: ..." text.
Result<std::string> media_data_url(AppState& state, std::string_view filename);

// Standard Base64 with "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);

class BlockingPool;

// The media scheme's asynchronous handler: answers 405 at once for a method
// other than GET or HEAD; otherwise copies the export path and answers later
// from the pool for blocking work.
using MediaResponder = std::function<void(MediaResponse)>;
void media_scheme_handler(AppState& state, BlockingPool& pool, MediaRequest request, MediaResponder respond);

}  // namespace lav
