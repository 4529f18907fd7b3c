// Request handling of the media scheme, over the media cache.
#include "media/media_scheme.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "core/text.hpp"

namespace lav {

namespace fs = std::filesystem;

namespace {

const char* const kNoOrigin = "origem nao definida";

MediaBytes shared_text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

MediaResponse text_response(int status, std::string body) {
  MediaResponse r;
  r.status = status;
  // Taken before the move below, which leaves the size of body unspecified.
  r.length = body.size();
  if (!body.empty()) r.data = shared_text(std::move(body));
  return r;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits with an optional single leading "+", no overflow.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  // from_chars accepts no "+" itself. Just one is removed, so "++5" fails the digit check.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value past 64 bits, such as 18446744073709551616, is reported in ec and refused instead of
  // wrapping.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// With both ends included an empty range cannot be expressed, which is why empty content never
// yields one.
struct ByteRange {
  std::uint64_t start, end;  // both included
};

// For a total of 1000, "bytes=200-499" gives 200 to 499, "bytes=200-" gives 200 to 999 and
// "bytes=-300" gives 700 to 999. A list such as "bytes=0-1,5-6" is refused, because "1,5-6" is not
// a number. No result means a 416 answer.
std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t total) {
  std::string_view v = trim_blanks(value);
  if (!v.starts_with("bytes=")) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = v.substr(0, dash), b = v.substr(dash + 1);
  if (a.empty()) {
    auto n = parse_number(trim_blanks(b));
    if (!n || total == 0) return std::nullopt;
    // A suffix longer than the content selects all of it; the comparison also keeps the unsigned
    // subtraction from wrapping.
    std::uint64_t start = *n > total ? 0 : total - *n;
    // Reached by "bytes=-0", where start equals total and no byte is selected.
    if (start >= total) return std::nullopt;
    return ByteRange{start, total - 1};
  }
  auto start = parse_number(trim_blanks(a));
  if (!start) return std::nullopt;
  std::uint64_t end = 0;
  std::string_view bt = trim_blanks(b);
  if (bt.empty()) {
    end = total == 0 ? 0 : total - 1;
  } else {
    auto n = parse_number(bt);
    if (!n) return std::nullopt;
    // An end beyond the content is cut to the last byte: "bytes=900-5000" of 1000 gives 900 to
    // 999. The test for zero keeps total - 1 from wrapping.
    end = total == 0 ? 0 : std::min(*n, total - 1);
  }
  if (total == 0 || *start >= total || end < *start) return std::nullopt;
  return ByteRange{*start, end};
}

bool printable_header_value(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

// The first Range header decides. One with characters outside tab and printable ASCII counts as
// absent, so the request gets the whole content with 200, not a 416.
std::optional<std::string> usable_range_header(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (!iequals(name, "range")) continue;
    if (!printable_header_value(value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> MediaResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::string media_mime_type(std::string_view filename) {
  auto dot = filename.rfind('.');
  std::string ext = ascii_lower(dot == std::string_view::npos ? filename : filename.substr(dot + 1));
  if (ext == "ogg" || ext == "oga" || ext == "opus") return "audio/ogg";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "m4a" || ext == "aac") return "audio/mp4";
  if (ext == "wav") return "audio/wav";
  if (ext == "mp4" || ext == "mov" || ext == "m4v") return "video/mp4";
  return "application/octet-stream";
}

std::string media_request_name(std::string_view uri) {
  std::string_view path = uri;
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    std::string_view after = path.substr(scheme + 3);
    auto slash = after.find_first_of("/?#");
    path = slash == std::string_view::npos || after[slash] != '/' ? std::string_view("/") : after.substr(slash);
  }
  // The query is cut before decoding, so an escaped "?" stays in the name: "a%3Fb.mp3" becomes
  // "a?b.mp3".
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both digits must be present and valid, else the "%" is copied as it stands: "100%.mp3" comes
    // out unchanged.
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += path[i];
  }
  // UTF-8 is read only once all bytes are collected, since one character may span several escapes,
  // as "%C3%A3" does.
  return decode_utf8_lossy(bytes, false);
}

MediaResponse ranged_media_response(const MediaBytes& content, std::string_view mime,
                                    const std::optional<std::string>& range, bool head) {
  const std::uint64_t total = content ? content->size() : 0;
  MediaResponse r;
  // The length passed in is that of the body a GET would get, so HEAD announces the same
  // Content-Length while sending nothing.
  auto common = [&](std::uint64_t length) {
    r.headers = {{"Content-Type", std::string(mime)},
                 {"Accept-Ranges", "bytes"},
                 {"Content-Length", std::to_string(length)},
                 {"Cache-Control", "no-store"}};
  };
  if (!range) {
    r.status = 200;
    common(total);
    if (!head && total > 0) r.data = content, r.length = total;
    return r;
  }
  auto parsed = parse_range(*range, total);
  if (!parsed) {
    r.status = 416;
    r.headers = {{"Content-Range", "bytes */" + std::to_string(total)}};
    return r;
  }
  // Both ends are included, hence the 1: bytes 200 to 499 are 300 bytes.
  const std::uint64_t length = parsed->end - parsed->start + 1;
  r.status = 206;
  common(length);
  r.headers.emplace_back("Content-Range", "bytes " + std::to_string(parsed->start) + "-" +
                                              std::to_string(parsed->end) + "/" + std::to_string(total));
  if (!head) {
    // The answer shares the cached buffer instead of copying the slice, and its reference keeps
    // the bytes alive even if the cache evicts the entry meanwhile.
    r.data = content;
    r.offset = static_cast<std::size_t>(parsed->start);
    r.length = static_cast<std::size_t>(length);
  }
  return r;
}

MediaResponse media_scheme_blocking_body(const MediaRequestData& data, MediaCache& cache) {
  if (!data.export_path) return text_response(404, kNoOrigin);
  // May read the file or wait for another thread's read of it. The whole content is loaded even
  // for a small range or a HEAD, so later ranges of the same file come from memory.
  auto bytes = cache.get(*data.export_path, data.name);
  if (!bytes) return text_response(404, bytes.error().text);
  return ranged_media_response(*bytes, media_mime_type(data.name), data.range, data.head);
}

std::optional<MediaRequestData> media_request_data(const MediaRequest& request,
                                                  std::optional<fs::path> export_path) {
  // The comparison is case-sensitive, so "get" is refused as well.
  if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
  // The values are matched by position, so their order must follow the fields of MediaRequestData.
  return MediaRequestData{media_request_name(request.uri), usable_range_header(request.headers),
                          std::move(export_path), request.method == "HEAD"};
}

MediaResponse method_not_allowed_response() { return text_response(405, ""); }

MediaResponse serve_media_request(const MediaRequest& request, const std::optional<fs::path>& export_path,
                                  MediaCache& cache) {
  auto data = media_request_data(request, export_path);
  if (!data) return method_not_allowed_response();
  return media_scheme_blocking_body(*data, cache);
}

}  // namespace lav
