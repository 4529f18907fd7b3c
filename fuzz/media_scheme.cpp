// The media scheme's request handling over an in-memory cache. The input is
// the request: a method line, a URI line, header lines "Name: value" up to an
// empty line; what follows is the content every media name answers.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "media/media_cache.hpp"
#include "media/media_scheme.hpp"
#include "fuzz_support.hpp"

namespace {

std::string_view take_line(std::string_view& rest) {
  const auto nl = rest.find('\n');
  const std::string_view line = rest.substr(0, nl);
  rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = lav::fuzz::as_text(data, size);
  lav::MediaRequest request;
  request.method = std::string(take_line(rest));
  request.uri = std::string(take_line(rest));
  while (!rest.empty()) {
    const std::string_view line = take_line(rest);
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      request.headers.emplace_back(std::string(line), std::string());
    } else {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
  }
  const std::string content(rest);
  lav::MediaCache cache(
      [&content](const std::filesystem::path&, std::string_view name) -> lav::Result<std::string> {
        if (name == "missing.opus") return lav::fail_text("mídia não encontrada: missing.opus");
        return content;
      },
      std::uint64_t{1} << 20);
  const auto response = lav::serve_media_request(request, std::filesystem::path("/exports/a"), cache);
  (void)response.body();
  (void)response.header("Content-Type");
  (void)lav::media_mime_type(request.uri);
  (void)lav::media_request_name(request.uri);
  return 0;
}
