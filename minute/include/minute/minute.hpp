#pragma once
// One minute written into one folder: the media copied and hashed into
// "acervo", the three chapters, and the document in the chosen format.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "minute/content.hpp"
#include "platform/result.hpp"

namespace lav {

// The plain-text minute: byte-order mark, title line and the three chapter
// texts, written atomically as "minuta.txt" (a failed write leaves the
// previous file whole).
std::string minute_text(const std::string& chapter1, const std::string& chapter2, const std::string& chapter3);
Result<std::filesystem::path> write_minute_txt(const MinuteContent& content);

// A name that may be placed under "acervo": not rooted, no drive, no ".."
// part ("\" counts as a separator), and naming a file.
bool acervo_name_ok(std::string_view name);

// The copies in "acervo", in the order the messages first name them, and
// their manifest (sorted by name).
struct Acervo {
  std::vector<MediaCopy> copies;
  std::vector<ManifestEntry> manifest;
};

// Copies every distinct media file the messages name (present, with a name,
// safe for "acervo") from the export, streaming, into `acervo`, several
// media at once; each copy is read back from the disk as soon as it is
// written, by the same worker, and its digest taken from what was read. A
// file the export does not give is left out; a copy that cannot be written
// or read back fails. Nothing is written or read through a link standing
// in "acervo".
Result<Acervo> copy_media_to_acervo(const Conversation& conversation, const std::filesystem::path& export_path,
                                    const std::filesystem::path& acervo);

Result<std::filesystem::path> write_minute(const Conversation& conversation, const TranscriptCopyMap& transcripts,
                                           const std::filesystem::path& export_path, std::string_view formato,
                                           const PageLayout& layout, const TextStyle& style,
                                           const Chapter1Options& options, const std::filesystem::path& folder);

}  // namespace lav
