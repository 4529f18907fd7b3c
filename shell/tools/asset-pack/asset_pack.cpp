#include "asset_pack.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdint>

#include "core/digest.hpp"
#include "platform/check.hpp"

namespace lav::asset_pack {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether `html` at `at` holds `word` (lower-case letters), any case.
bool starts_word(std::string_view html, std::size_t at, std::string_view word) {
  if (html.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(html[at + i]) != word[i]) return false;
  }
  return true;
}

// Whether a tag named `name` opens (or, with `closing`, closes) at `at`: the
// name must end with white space, "/" or ">".
bool tag_at(std::string_view html, std::size_t at, std::string_view name, bool closing) {
  std::string prefix = closing ? "</" : "<";
  prefix += name;
  if (!starts_word(html, at, prefix)) return false;
  const std::size_t after = at + prefix.size();
  return after < html.size() && (is_space(html[after]) || html[after] == '/' || html[after] == '>');
}

// Where the closing tag of a raw-text element begins, searched from `from`
// (the end of the text when it has none).
std::size_t closing_tag(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t i = html.find('<', from); i != std::string_view::npos; i = html.find('<', i + 1)) {
    if (tag_at(html, i, name, true)) return i;
  }
  return html.size();
}

// Reads the attributes of the tag whose name ends just before `at`; answers
// the position after its ">" and whether it carries an attribute `attr`.
std::size_t read_tag(std::string_view html, std::size_t at, std::string_view attr, bool& has_attr) {
  has_attr = false;
  std::size_t i = at;
  while (i < html.size()) {
    while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) break;
    if (html[i] == '>') return i + 1;
    std::string name;
    while (i < html.size() && !is_space(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') {
      name += lower(html[i]);
      ++i;
    }
    if (name.empty()) name += html[i++];  // a stray "=" stands for a name of its own
    if (name == attr) has_attr = true;
    std::size_t j = i;
    while (j < html.size() && is_space(html[j])) ++j;
    if (j < html.size() && html[j] == '=') {
      i = j + 1;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const std::size_t end = html.find(html[i], i + 1);
        i = end == std::string_view::npos ? html.size() : end + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return html.size();
}

// A C++ string literal of any bytes: octal escapes for everything but plain
// printable characters, so no escape can run into the next byte and no
// trigraph can form; broken into lines.
void append_literal(std::string& out, std::string_view bytes) {
  static const char kOctal[] = "01234567";
  out += '"';
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    if (col >= 96) {
      out += "\"\n    \"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      col += 1;
    } else {
      out += '\\';
      out += kOctal[(c >> 6) & 7];
      out += kOctal[(c >> 3) & 7];
      out += kOctal[c & 7];
      col += 4;
    }
  }
  out += '"';
}

// The text as the page's parser hands it to the engine, which hashes it:
// every CR LF pair and every lone CR read as one LF.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string literal(std::string_view bytes) {
  std::string out;
  append_literal(out, bytes);
  return out;
}

}  // namespace

std::string script_hash_source(std::string_view bytes) {
  const Sha256::Digest digest = Sha256::of(bytes);
  std::string b64(4 * ((digest.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest.data(), static_cast<int>(digest.size()));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    bool raw_text = false;
    for (std::string_view name : {"script", "style", "title", "textarea"}) {
      if (!tag_at(html, i, name, false)) continue;
      raw_text = true;
      bool has_src = false;
      const std::size_t body = read_tag(html, i + 1 + name.size(), "src", has_src);
      const std::size_t end = closing_tag(html, body, name);
      if (name == "script" && !has_src) out.push_back(normalize_newlines(html.substr(body, end - body)));
      i = end;
      break;
    }
    if (!raw_text) ++i;
  }
  return out;
}

std::string brotli_compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) out.resize(16);  // the bound of an empty input
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_TRUE;
  LAV_CHECK(ok, "Brotli compression failed");
  out.resize(size);
  return out;
}

std::string table_source(const std::vector<SourceFile>& files, std::string_view page_script) {
  std::string out =
      "// Made at build time from the files of ui/ by lavrato-asset-pack; not to be edited.\n"
      "#include <array>\n\n"
      "#include \"shell/stored_pages.hpp\"\n\n"
      "namespace lav::shell {\n\nnamespace {\n\n";
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::size_t>> pages;  // name, count
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SourceFile& f = files[i];
    out += "constexpr char kData" + std::to_string(i) + "[] =\n    ";
    append_literal(out, brotli_compress(f.bytes));
    out += ";\n";
    if (ends_with(f.name, ".js")) script_hashes.push_back(script_hash_source(f.bytes));
    if (ends_with(f.name, ".html")) {
      const std::vector<std::string> scripts = inline_scripts(f.bytes);
      out += "constexpr std::array<std::string_view, " + std::to_string(scripts.size()) + "> kPage" +
             std::to_string(pages.size()) + "{";
      for (const std::string& s : scripts) out += "\n    " + literal(script_hash_source(s)) + ",";
      out += "};\n";
      pages.emplace_back(f.name, scripts.size());
    }
    out += "\n";
  }
  out += "constexpr std::array<FrontendAsset, " + std::to_string(files.size()) + "> kAssets{{";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "\n    {" + literal(files[i].name) + ", {kData" + std::to_string(i) + ", sizeof kData" +
           std::to_string(i) + " - 1}},";
  }
  out += "\n}};\n\n";
  out += "constexpr std::array<std::string_view, " + std::to_string(script_hashes.size()) + "> kScriptHashes{";
  for (const std::string& h : script_hashes) out += "\n    " + literal(h) + ",";
  out += "};\n\n";
  out += "constexpr std::array<PageScriptHashes, " + std::to_string(pages.size()) + "> kPages{{";
  for (std::size_t p = 0; p < pages.size(); ++p) {
    out += "\n    {" + literal(pages[p].first) + ", kPage" + std::to_string(p) + "},";
  }
  out += "\n}};\n\n";
  out += "constexpr char kPageScript[] =\n    ";
  append_literal(out, brotli_compress(page_script));
  out += ";\n\n";
  out +=
      "}  // namespace\n\n"
      "const AssetTables& frontend_assets() {\n"
      "  static const AssetTables tables{kAssets, kScriptHashes, kPages, {kPageScript, sizeof kPageScript - 1}};\n"
      "  return tables;\n"
      "}\n\n"
      "}  // namespace lav::shell\n";
  return out;
}

}  // namespace lav::asset_pack
