/*
 * Turns a request path into a stored file ready to serve. The path is matched to an entry of the
 * asset tables, the entry's Brotli data is unpacked and its type is taken from the stored name. An
 * HTML page also gets a nonce, written both into its body and into the content security policy
 * sent with it; the two must match or the browser refuses the page's styles. The policy is parsed
 * into a list of directives, changed there and written out again. Nothing is kept between calls.
 */
#include "shell/stored_pages.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/check.hpp"
#include "platform/random.hpp"

namespace lav::shell {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  // The length test must come first: with a shorter s the subtraction would wrap round and substr
  // would throw.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Compares whole names, case included. The result points into the tables and is valid only as long
// as they are.
const FrontendAsset* find_exact(const AssetTables& tables, std::string_view name) {
  for (const FrontendAsset& a : tables.assets) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// The policy's directives, each as its name and its sources.
struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits at semicolons, then at spaces. "img-src 'self' data:; ;" gives one directive, img-src,
// with two sources.
std::vector<Directive> parse_policy(std::string_view text) {
  std::vector<Directive> out;
  while (!text.empty()) {
    const std::size_t semi = text.find(';');
    std::string_view item = text.substr(0, semi);
    text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
    std::vector<std::string> words;
    while (!item.empty()) {
      const std::size_t start = item.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      item.remove_prefix(start);
      const std::size_t end = item.find(' ');
      words.emplace_back(item.substr(0, end));
      item = end == std::string_view::npos ? std::string_view() : item.substr(end);
    }
    // An empty piece, as after a closing semicolon, is no directive.
    if (words.empty()) continue;
    Directive d{words.front(), {}};
    d.sources.assign(words.begin() + 1, words.end());
    out.push_back(std::move(d));
  }
  return out;
}

// Finds the directive or appends an empty one. Appending can move the list, so a reference from an
// earlier call must not be used after the next one.
Directive& directive(std::vector<Directive>& policy, std::string_view name) {
  for (Directive& d : policy) {
    if (d.name == name) return d;
  }
  policy.push_back({std::string(name), {}});
  return policy.back();
}

void add_source(Directive& d, std::string_view source) {
  for (const std::string& s : d.sources) {
    if (s == source) return;
  }
  d.sources.emplace_back(source);
}

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// For "/about/" the names tried are /about, /about.html, /about/index.html and last /index.html.
// An unknown path therefore gets the start page, and null comes back only when that is not stored
// either.
const FrontendAsset* find_stored_file(const AssetTables& tables, std::string_view request_path) {
  std::string_view name = request_path;
  // The path "/" is already empty after this line, hence the second emptiness test below.
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  const std::string base = name.empty() ? std::string("/index.html") : "/" + std::string(name);
  for (const std::string& candidate : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    if (const FrontendAsset* a = find_exact(tables, candidate)) return a;
  }
  return nullptr;
}

std::string_view content_type(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
  }};
  // Only the last path segment counts, so the dot in "/v1.2/readme" is not taken for an extension.
  const std::size_t slash = name.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = file.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(file.substr(dot));
    // Lowers ASCII letters alone, whatever the locale: "A.PNG" is found as .png.
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

// Unpacks in rounds, since the unpacked size is not known beforehand. Gives nothing for a damaged,
// cut-off or empty stream.
std::optional<std::string> brotli_decode(std::string_view stream) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  LAV_CHECK(st != nullptr, "out of memory for the Brotli decoder");
  std::string out;
  std::size_t avail_in = stream.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    const std::size_t have = out.size();
    // A 500-byte stream gets 4096 bytes of room per round, a 3000-byte one 12000. Resizing can
    // move the buffer, so next_out is worked out anew each round.
    out.resize(have + std::max<std::size_t>(stream.size() * 4, 4096));
    std::size_t avail_out = out.size() - have;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + have);
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Cuts off the room the decoder left unused, so that the next round appends right after the
    // real data.
    out.resize(out.size() - avail_out);
  }
  // A cut-off stream ends the loop by asking for more input, and bytes left over after a finished
  // stream are refused as well.
  const bool whole = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(st);
  if (!whole) return std::nullopt;
  return out;
}

// Writes 128 random bits as a decimal number of up to 39 digits.
std::string style_nonce() {
  std::array<std::uint8_t, 16> bytes{};
  const Status drawn = platform::fill_random(bytes);
  LAV_CHECK(drawn.ok(), "the system's random source cannot be read");
  unsigned __int128 n = 0;
  // The first byte is the highest: bytes that are all zero but for a final 1 and 44 give 1 × 256 +
  // 44 = 300.
  for (std::uint8_t b : bytes) n = (n << 8) | b;
  std::string digits;
  // The test comes last so that zero still yields one digit.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n != 0);
  return digits;
}

std::string served_policy(const AssetTables& tables, std::string_view page, std::string_view nonce,
                          std::string_view media_origin) {
  std::vector<Directive> policy = parse_policy(kAppCsp);
  Directive& media = directive(policy, "media-src");
  for (std::string& s : media.sources) {
    // Swaps the fixed media origin for the server's real one, in place; if the policy does not
    // list it, nothing is added.
    if (s == kMediaSchemeHttpOrigin) s = std::string(media_origin);
  }
  Directive& style = directive(policy, "style-src");
  add_source(style, "'self'");
  add_source(style, "'nonce-" + std::string(nonce) + "'");
  Directive& script = directive(policy, "script-src");
  add_source(script, "'self'");
  // Hashes go in as the tables hold them; no quotes are put round them here.
  for (std::string_view h : tables.csp_script_hashes) add_source(script, h);
  for (const PageScriptHashes& p : tables.page_script_hashes) {
    // The page is compared by its stored name, such as /about.html, not by the path requested.
    if (p.page != page) continue;
    for (std::string_view h : p.hashes) add_source(script, h);
  }
  for (std::string_view name : {"base-uri", "form-action", "object-src", "frame-ancestors"}) {
    Directive& d = directive(policy, name);
    // Replaces the sources rather than adding to them, because 'none' has effect only when it
    // stands alone.
    d.sources = {"'none'"};
  }
  std::string out;
  for (const Directive& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += " " + s;
  }
  return out;
}

std::optional<ServedFile> serve_stored_file(const AssetTables& tables, std::string_view request_path,
                                            std::string_view media_origin) {
  // A new nonce for each call, so no two answers share one by design.
  return serve_stored_file(tables, request_path, media_origin, style_nonce());
}

std::optional<ServedFile> serve_stored_file(const AssetTables& tables, std::string_view request_path,
                                            std::string_view media_origin, std::string_view nonce) {
  const FrontendAsset* asset = find_stored_file(tables, request_path);
  if (asset == nullptr) return std::nullopt;
  std::optional<std::string> body = brotli_decode(asset->data);
  // A path that finds nothing is an ordinary outcome, but a stored file that does not unpack fails
  // the check.
  LAV_CHECK(body.has_value(), "a stored file is not a whole Brotli stream");
  ServedFile out{asset->name, content_type(asset->name), std::move(*body), std::nullopt};
  // Tests the stored name, since a request for "/about" may have found /about.html. Other files go
  // out without a policy.
  if (ends_with(asset->name, ".html")) {
    out.body = replace_all(std::move(out.body), kStyleNoncePlaceholder, nonce);
    out.content_security_policy = served_policy(tables, asset->name, nonce, media_origin);
  }
  return out;
}

}  // namespace lav::shell
