#pragma once
// The project file: a ZIP container whose first entry "project.json" holds
// the record and, for a self-contained project, the export's media under
// "acervo/". A file that is not such a container is read as the record's
// plain JSON.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/record.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "platform/result.hpp"

namespace lav {

struct SaveFile {
  std::uint32_t format = 1;
  std::string export_path;
  DateRange range;
  Conversation conversation;
  TranscriptMap transcripts;
  std::string gerar_modo;
  bool prepared = false;
  bool self_contained = false;
  bool operator==(const SaveFile&) const = default;
};

// The format number: any value but an unsigned integer within u32 is of the
// wrong type.
Status read_save_format(const json::Value& v, std::uint32_t& out);

// The record is read as a document of its own (`read_document`); the first
// five fields are required.
constexpr auto describe(std::type_identity<SaveFile>) {
  using S = SaveFile;
  return record<S>("SaveFile", required(read_by(field("format", &S::format), read_save_format)),
                   required(field("export_path", &S::export_path)), required(field("range", &S::range)),
                   required(field("conversation", &S::conversation)),
                   required(field("transcripts", &S::transcripts)), field("gerar_modo", &S::gerar_modo),
                   field("prepared", &S::prepared), field("self_contained", &S::self_contained));
}

void write_save_file(json::Writer& w, const SaveFile& f);
Result<SaveFile> read_save_file(std::string_view text);

// "acervo/" and the media name with every "\" read as "/".
std::string acervo_entry_name(std::string_view media_name);

// Writes the container to a unique temporary file beside the target, flushes
// it and renames it over the target in one step; on every failure the
// temporary file is removed and the target is untouched. Each media file is
// streamed from the export origin; one that cannot be read (or whose name
// could place a file outside "acervo/") is left out.
Status write_project_file(const std::filesystem::path& target, const SaveFile& record,
                          const std::vector<std::string>& media, const std::filesystem::path& origin);

// Reads only "project.json" whole (capped), never the media.
Result<SaveFile> load_project_file(const std::filesystem::path& path);

}  // namespace lav
