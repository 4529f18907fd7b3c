// The media of the review: files opened with the default application, data
// URLs in Base64 and the media scheme's handler.
#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/review.hpp"
#include "app/runtime.hpp"
#include "core/media_kind.hpp"
#include "media/media_fetch.hpp"
#include "media/media_scheme.hpp"
#include "media/temp_folders.hpp"
#include "platform/files.hpp"
#include "platform/opener.hpp"

namespace lav {

namespace fs = std::filesystem;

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

}  // namespace lav
