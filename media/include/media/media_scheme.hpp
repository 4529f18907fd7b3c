#pragma once
// The media scheme "lavrato-audio": a page addresses a media file of the
// loaded export as "http://lavrato-audio.localhost/" + the percent-encoded
// file name, and gets it with one byte range per request. The handling is a
// plain function from a request to a response, free of any transport: the
// custom scheme of the web view and the loopback server both call it.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/media_cache.hpp"

namespace lav {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct MediaRequest {
  std::string method;
  std::string uri;  // a whole URI or only its path, with or without a query
  HeaderList headers;
};

struct MediaResponse {
  int status = 200;
  HeaderList headers;
  // The body: `length` bytes from `offset` of a shared buffer (the cached
  // content itself, or a text of the answer); none when empty.
  MediaBytes data;
  std::size_t offset = 0;
  std::size_t length = 0;

  std::string_view body() const {
    return data ? std::string_view(*data).substr(offset, length) : std::string_view();
  }
  // The first header of that name (ASCII case ignored), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// The media type of a file name, by the text after its last "."
// (the whole name without one), ASCII case ignored.
std::string media_mime_type(std::string_view filename);

// The decoded file name of a request's URI: path without query, every
// leading "/" dropped, percent-decoded, read as UTF-8 (invalid sequences
// replaced).
std::string media_request_name(std::string_view uri);

// The answer over a whole content: 200, 206 or 416 by the Range value
// (absent: the whole content); HEAD keeps status and headers, drops the body.
MediaResponse ranged_media_response(const MediaBytes& content, std::string_view mime,
                                    const std::optional<std::string>& range, bool head);

// What a request carries from the handler to its file work.
struct MediaRequestData {
  std::string name;                  // decoded file name
  std::optional<std::string> range;  // the usable Range value, if any
  std::optional<std::filesystem::path> export_path;
  bool head = false;
};

// What a request hands to its file work, or none when its method is neither
// GET nor HEAD (answered with `method_not_allowed_response`).
std::optional<MediaRequestData> media_request_data(const MediaRequest& request,
                                                  std::optional<std::filesystem::path> export_path);
MediaResponse method_not_allowed_response();

// The file work of one request: 404 without an export or when the file
// cannot be read, else the ranged answer over the cached content.
MediaResponse media_scheme_blocking_body(const MediaRequestData& data, MediaCache& cache = media_cache());

// The whole handling of one request against the export path as copied out
// of the working state; the file work runs on the calling thread.
MediaResponse serve_media_request(const MediaRequest& request, const std::optional<std::filesystem::path>& export_path,
                                  MediaCache& cache = media_cache());

}  // namespace lav
