// The stored pages: what the build packs from ui/, how a request path finds
// its file, and the policy a page is served under.
#include "shell/stored_pages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "asset_pack.hpp"
#include "testsupport/files.hpp"

namespace lav::shell {
namespace {

namespace fs = std::filesystem;
using asset_pack::brotli_compress;
using asset_pack::inline_scripts;
using asset_pack::script_hash_source;

// Tables over given files, compressed as the build does it.
struct FixtureTables {
  // Builds in dependency order: the strings are stored first, then the assets and pages that refer
  // to them, and the spans of `tables` last. Everything in `tables` points into the private
  // vectors, so use the fixture where it was built; a copy's `tables` would still point into the
  // vectors of the source object.
  explicit FixtureTables(std::vector<std::pair<std::string, std::string>> files,
                         std::vector<std::string_view> scripts = {},
                         std::vector<std::pair<std::string, std::vector<std::string_view>>> pages = {})
      : files_(std::move(files)), scripts_(std::move(scripts)), page_hashes_(std::move(pages)) {
    for (const auto& [name, bytes] : files_) packed_.push_back(brotli_compress(bytes));
    // Needs its own loop after `packed_` is complete: growing `packed_` moves its strings, and a
    // view of a short one, held inside the string object, would then dangle.
    for (std::size_t i = 0; i < files_.size(); ++i) assets_.push_back({files_[i].first, packed_[i]});
    for (const auto& [page, hashes] : page_hashes_) pages_.push_back({page, hashes});
    tables = {assets_, scripts_, pages_, {}};
  }
  AssetTables tables;

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<std::string_view> scripts_;
  std::vector<std::pair<std::string, std::vector<std::string_view>>> page_hashes_;
  std::vector<std::string> packed_;
  std::vector<FrontendAsset> assets_;
  std::vector<PageScriptHashes> pages_;
};

TEST(AssetPack, HashSourcesAreSha256InPaddedBase64) {
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // 32 digest bytes make 44 Base64 characters with padding; with the 8 of `'sha256-` and the
  // closing quote that is 53, whatever the script's length.
  EXPECT_EQ(script_hash_source("\n  go();\n").size(), 53u);
  // A single trailing space gives another hash, so a caller must pass the text untrimmed.
  EXPECT_NE(script_hash_source("go();"), script_hash_source("go(); "));
}

TEST(AssetPack, InlineScriptsAreTheExactTextsOfScriptsWithoutSource) {
  // Each row is a page and the texts expected from it. In `a\rb\r\r\nc` the lone CR after `a`
  // gives one LF, and after `b` a lone CR and a CR LF pair give one each. A quoted `>` or `src=`
  // belongs to the value, and `srcdoc` is not `src`. A script ends only at `</script` followed by
  // white space, `/` or `>`, so `</scripty>` stays in the text; without an end tag the script runs
  // to the end of the page.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"<script>a</script>", {"a"}},
      {"<script>\n  x = 1;\r\n</script>", {"\n  x = 1;\n"}},
      {"<script>a\rb\r\r\nc</script>", {"a\nb\n\nc"}},
      {"<script src=\"fit.js\"></script><script>b</script>", {"b"}},
      {"<SCRIPT type=\"module\">c</SCRIPT ><script>d</script>", {"c", "d"}},
      {"<script SRC=a.js></script><script srcdoc=\"q\">e</script>", {"e"}},
      {"<script data-x=\"> src=\">f</script>", {"f"}},
      {"<script data-x='a b' src='x.js'>g</script>", {}},
      {"<!-- <script>no</script> --><script>h</script>", {"h"}},
      {"<style>/* <script>no</script> */</style><title><script></title>", {}},
      {"<scripts>no</scripts><scriptx>no</scriptx>", {}},
      {"<script>if (a</b) x = '</scripty>';</script>", {"if (a</b) x = '</scripty>';"}},
      {"<script></script>", {""}},
      {"<script>unclosed", {"unclosed"}},
  };
  for (const auto& [html, want] : cases) EXPECT_EQ(inline_scripts(html), want) << html;
}

TEST(AssetPack, BrotliRoundTrip) {
  // The fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937 gen(7);
  std::string noise(300'000, '\0');
  for (char& c : noise) c = static_cast<char>(gen());
  for (const std::string& bytes : {std::string(), std::string("<!doctype html>\n<p>olá</p>\n"), noise}) {
    const std::string packed = brotli_compress(bytes);
    EXPECT_EQ(brotli_decode(packed), bytes);
  }
  const std::string packed = brotli_compress(noise);
  // Decoding must take one whole stream and nothing else: a cut stream, a byte after its end and
  // no bytes at all each give no value. Empty content is different, since it compresses to a
  // stream of its own and round-trips above.
  EXPECT_FALSE(brotli_decode(packed.substr(0, packed.size() / 2)).has_value());
  EXPECT_FALSE(brotli_decode(packed + "x").has_value());
  EXPECT_FALSE(brotli_decode("").has_value());
}

// The table built into the program holds every file of ui/, byte for byte,
// with the hashes over the files' exact bytes.
TEST(StoredPages, TableHoldsUiAsBuilt) {
  // Reads the source tree at run time and compares it with what was compiled in, so a file changed
  // in ui/ without a rebuild fails here.
  const fs::path ui = fs::path(LAVRATO_SOURCE_DIR) / "ui";
  const AssetTables& t = frontend_assets();
  std::set<std::string> names;
  // A multiset, because two script files with equal bytes yield the same hash twice and the table
  // lists both. The order of these hashes is left open, while those of a page are compared in
  // document order.
  std::multiset<std::string> want_scripts;
  std::map<std::string, std::vector<std::string>> want_pages;
  for (const auto& e : fs::recursive_directory_iterator(ui)) {
    if (!e.is_regular_file()) continue;
    const std::string name = "/" + e.path().lexically_relative(ui).generic_string();
    const std::string bytes = testsupport::read_whole(e.path());
    names.insert(name);
    const FrontendAsset* a = find_stored_file(t, name);
    ASSERT_NE(a, nullptr);
    // A lookup that misses answers /index.html rather than null, so only the name shows that this
    // very file was found.
    EXPECT_EQ(a->name, name);
    EXPECT_EQ(brotli_decode(a->data), bytes) << name;
    if (name.ends_with(".js")) want_scripts.insert(script_hash_source(bytes));
    if (name.ends_with(".html")) {
      for (const std::string& s : inline_scripts(bytes)) want_pages[name].push_back(script_hash_source(s));
    }
  }
  EXPECT_EQ(t.assets.size(), names.size());
  EXPECT_EQ(std::multiset<std::string>(t.csp_script_hashes.begin(), t.csp_script_hashes.end()), want_scripts);
  std::map<std::string, std::vector<std::string>> got_pages;
  for (const PageScriptHashes& p : t.page_script_hashes) {
    auto& v = got_pages[std::string(p.page)];
    v.assign(p.hashes.begin(), p.hashes.end());
  }
  for (const auto& n : names) {
    if (n.ends_with(".html")) {
      // A page without inline scripts has no entry in `want_pages`; the lookup then creates an
      // empty list, which is what the table must hold for it.
      EXPECT_EQ(got_pages[n], want_pages[n]) << n;
    }
  }
  // The loop above has already looked up each .html name, so a difference here means that the
  // table lists a page ui/ does not hold.
  EXPECT_EQ(got_pages.size(), static_cast<std::size_t>(std::count_if(names.begin(), names.end(), [](auto& n) {
              return n.ends_with(".html");
            })));

  // The main page's one inline script, hashed over the text as it stands
  // in the file.
  const std::string index = testsupport::read_whole(ui / "index.html");
  // Cuts the script out without `inline_scripts`, as a second opinion on it. This relies on the
  // first `<script>` in the file, 8 characters long and without attributes, being the inline one,
  // and on LF line ends, as nothing is normalized here.
  const std::size_t open = index.find("<script>") + 8;
  const std::string script = index.substr(open, index.find("</script>", open) - open);
  ASSERT_EQ(got_pages["/index.html"].size(), 1u);
  EXPECT_EQ(got_pages["/index.html"][0], script_hash_source(script));
}

// Every page of the program has its fixed number of inline scripts; each
// stored page must match its count.
TEST(StoredPages, InlineScriptCountsOfThePages) {
  // Adding or removing an inline script in a page means changing its count here. A page listed
  // here but not stored passes, since the loop below goes over the stored pages; only /index.html
  // must be present.
  const std::map<std::string, std::size_t> counts = {
      {"/index.html", 1},    {"/conversas.html", 2}, {"/conferidor.html", 1}, {"/avulsos.html", 1},
      {"/settings.html", 3}, {"/ajuda.html", 2},     {"/terceiros.html", 1},
  };
  const AssetTables& t = frontend_assets();
  ASSERT_NE(find_stored_file(t, "/index.html"), nullptr);
  for (const PageScriptHashes& p : t.page_script_hashes) {
    auto it = counts.find(std::string(p.page));
    ASSERT_NE(it, counts.end()) << p.page << " is not a page of the program";
    EXPECT_EQ(p.hashes.size(), it->second) << p.page;
  }
}

TEST(StoredPages, LookupOrder) {
  FixtureTables f({{"/index.html", "index"},
                   {"/conversas.html", "conversas"},
                   {"/a", "a"},
                   {"/a.html", "a.html"},
                   {"/b.html", "b.html"},
                   {"/c/index.html", "c"},
                   {"/fit.js", "js"}});
  // The path gets a leading slash if it lacks one, and a trailing slash makes no difference. The
  // exact name is tried before the `.html` form, and whatever matches nothing ends at /index.html.
  // A query is not cut off, so `/fit.js?v=1` counts as an unknown name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/conversas", "/conversas.html"},
      {"/conversas/", "/conversas.html"},
      {"/conversas.html", "/conversas.html"},
      {"/a", "/a"},  // the name as it is comes before ".html"
      {"/b", "/b.html"},
      {"/c", "/c/index.html"},
      {"/c/", "/c/index.html"},
      {"fit.js", "/fit.js"},
      {"/fit.js", "/fit.js"},
      {"/nada", "/index.html"},
      {"/Conversas", "/index.html"},  // names match exactly
      {"/fit.js?v=1", "/index.html"},
  };
  for (const auto& [path, want] : cases) {
    const FrontendAsset* a = find_stored_file(f.tables, path);
    ASSERT_NE(a, nullptr) << path;
    EXPECT_EQ(a->name, want) << path;
  }
  // With no /index.html stored there is nothing to fall back on, so the lookup gives null and
  // serving gives no value.
  FixtureTables none(std::vector<std::pair<std::string, std::string>>{{"/fit.js", "js"}});
  EXPECT_EQ(find_stored_file(none.tables, "/nada"), nullptr);
  EXPECT_FALSE(serve_stored_file(none.tables, "/nada", "http://127.0.0.1:1").has_value());
}

TEST(StoredPages, ContentTypes) {
  // The extension decides, in upper or lower case. The dot in `/d.x/LEIA` belongs to the folder,
  // so that file counts as having no extension and gets the general binary type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},   {"/main.js", "text/javascript"},     {"/a.css", "text/css"},
      {"/banner.webp", "image/webp"}, {"/icon.png", "image/png"},          {"/ICON.PNG", "image/png"},
      {"/x.svg", "image/svg+xml"},    {"/dados.json", "application/json"}, {"/LEIA", "application/octet-stream"},
      {"/d.x/LEIA", "application/octet-stream"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(content_type(name), want) << name;
}

TEST(StoredPages, ServedPolicyText) {
  FixtureTables f({{"/index.html", "i"}, {"/conversas.html", "c"}}, {"'sha256-A'", "'sha256-B'"},
                  {{"/index.html", {"'sha256-P'"}}, {"/conversas.html", {"'sha256-Q'", "'sha256-R'"}}});
  // Compared as a whole, so a change to any directive shows here. The hashes of the script files
  // come first in `script-src`, in table order, followed by those of the served page alone; the
  // origin passed in appears under `media-src` only.
  EXPECT_EQ(served_policy(f.tables, "/index.html", "123", "http://127.0.0.1:4567"),
            "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-123'; img-src 'self' data:; "
            "media-src 'self' data: blob: http://127.0.0.1:4567 lavrato-audio:; "
            "connect-src 'self'; "
            "script-src 'self' 'sha256-A' 'sha256-B' 'sha256-P'; "
            "base-uri 'none'; form-action 'none'; object-src 'none'; frame-ancestors 'none'");
  const std::string other = served_policy(f.tables, "/conversas.html", "9", "http://127.0.0.1:1");
  EXPECT_NE(other.find("script-src 'self' 'sha256-A' 'sha256-B' 'sha256-Q' 'sha256-R';"), std::string::npos);
  EXPECT_EQ(other.find("'sha256-P'"), std::string::npos);
  EXPECT_EQ(other.find("lavrato-audio.localhost"), std::string::npos);
  // Pins the length of the constant, so an edit that makes it longer or shorter must be confirmed
  // here.
  EXPECT_EQ(kAppCsp.size(), 170u);
}

// A nonce is 128 random bits in decimal: never repeated, and long enough
// that it cannot come from a 64-bit number.
TEST(StoredPages, StyleNoncesAre128BitDecimals) {
  std::set<std::string> seen;
  std::size_t longest = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string n = style_nonce();
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos) << n;
    // No leading zeros, which gives each number exactly one spelling.
    EXPECT_TRUE(n == "0" || n[0] != '0') << n;
    ASSERT_LE(n.size(), 39u);
    if (n.size() == 39) {
      // Comparing as text equals comparing as numbers only because both sides have 39 digits; the
      // bound is 2^128 - 1.
      EXPECT_LE(n, "340282366920938463463374607431768211455");
    }
    longest = std::max(longest, n.size());
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 200u);
  // A 64-bit number has at most 20 digits. About 0.3% of 128-bit values have fewer than 37, so 200
  // draws that are all shorter will not happen by chance.
  EXPECT_GE(longest, 37u);
}

TEST(StoredPages, ServingAPageFillsItsNoncesFreshEachTime) {
  const std::string page = "<style nonce=\"__LAVRATO_STYLE_NONCE__\">p{}</style><style nonce=\"__LAVRATO_STYLE_NONCE__\"></style>";
  FixtureTables f({{"/index.html", page}, {"/fit.js", "fit();"}}, {"'sha256-F'"});
  // The fourth argument fixes the nonce, which makes the body and the policy predictable; without
  // it, as below, each call draws a new one.
  auto fixed = serve_stored_file(f.tables, "/", "http://127.0.0.1:80", "42");
  ASSERT_TRUE(fixed.has_value());
  EXPECT_EQ(fixed->name, "/index.html");
  EXPECT_EQ(fixed->content_type, "text/html");
  EXPECT_EQ(fixed->body, "<style nonce=\"42\">p{}</style><style nonce=\"42\"></style>");
  EXPECT_EQ(fixed->content_security_policy, served_policy(f.tables, "/index.html", "42", "http://127.0.0.1:80"));

  auto first = serve_stored_file(f.tables, "/index.html", "http://127.0.0.1:80");
  auto second = serve_stored_file(f.tables, "/index.html", "http://127.0.0.1:80");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body.find(kStyleNoncePlaceholder), std::string::npos);
  // Skips the 7 characters of `nonce="` and reads up to the closing quote.
  const std::size_t at = first->body.find("nonce=\"") + 7;
  const std::string nonce = first->body.substr(at, first->body.find('"', at) - at);
  // The page and its policy must carry the same nonce, or the browser would not match the style
  // elements to the policy.
  EXPECT_NE(first->content_security_policy->find("'nonce-" + nonce + "'"), std::string::npos);
  // Both calls serve the same page, so the bodies can differ only in the nonce.
  EXPECT_NE(first->body, second->body);

  auto script = serve_stored_file(f.tables, "/fit.js", "http://127.0.0.1:80");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->body, "fit();");
  EXPECT_EQ(script->content_type, "text/javascript");
  // A policy goes with pages; a script is served without one.
  EXPECT_FALSE(script->content_security_policy.has_value());
}

}  // namespace
}  // namespace lav::shell
