#pragma once
// The stored pages: the files of ui/, compressed with Brotli when the program
// is built into a table compiled into it, and served from the shell's own
// address under the pages' content-security policy. Nothing here touches a
// window: the web-view backend hands a request path in and sends back what
// `serve_stored_file` answers.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lav::shell {

// One stored file: `name` is its absolute URL path ("/" + the file name),
// `data` the file as one Brotli stream.
struct FrontendAsset {
  std::string_view name;
  std::string_view data;
};

// The hash sources of a page's inline scripts, in document order.
struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// The tables made from ui/ when the program is built (FRONTEND_ASSETS,
// CSP_SCRIPT_HASHES and PAGE_SCRIPT_HASHES): a hash source is "'sha256-",
// the padded Base64 of the SHA-256 and "'", over a script file's exact
// bytes (for every page) or over an inline script's exact text (for its
// page). Packed with them, the page bridge's script (src/page_script.js)
// as one Brotli stream: put into the pages by the web view, never served.
struct AssetTables {
  std::span<const FrontendAsset> assets;
  std::span<const std::string_view> csp_script_hashes;
  std::span<const PageScriptHashes> page_script_hashes;
  std::string_view page_script;
};

// The tables built into this program.
const AssetTables& frontend_assets();

// The policy text every page starts from (APP_CSP); it names no script
// source. Pages reach the program through the web view's script messages,
// so connect-src names no command channel (an "http://ipc.localhost" entry
// would let a page reach whatever listens on this machine's port 80).
inline constexpr std::string_view kAppCsp =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "media-src 'self' data: blob: http://lavrato-audio.localhost lavrato-audio:; "
    "connect-src 'self'";

// The origin the policy text names for the media scheme's http form; the
// served policy puts the loopback media server's origin in its place.
inline constexpr std::string_view kMediaSchemeHttpOrigin = "http://lavrato-audio.localhost";

// What a page's style elements carry as their nonce attribute; every serve
// replaces it by a fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__LAVRATO_STYLE_NONCE__";

// The stored file a request path names: a final "/" dropped, a leading "/"
// ignored, the empty path meaning "index.html"; the name tried as it is,
// then with ".html", then with "/index.html", and "/index.html" in its
// place when none is stored. None only when no "/index.html" is stored.
const FrontendAsset* find_stored_file(const AssetTables& tables, std::string_view request_path);

// The content type of a stored file, by its extension.
std::string_view content_type(std::string_view name);

// The Brotli stream decoded into a fresh buffer; none when it is broken.
std::optional<std::string> brotli_decode(std::string_view stream);

// A style nonce: 128 bits of the system's cryptographic random source,
// written in decimal.
std::string style_nonce();

// The policy one serve of `page` is sent under: APP_CSP with a script-src
// of 'self', every script file's hash and the page's own inline-script
// hashes; the nonce added to style-src (with 'self'); `media_origin` in
// place of the media scheme's http origin in media-src; and base-uri,
// form-action, object-src and frame-ancestors all 'none'.
std::string served_policy(const AssetTables& tables, std::string_view page, std::string_view nonce,
                          std::string_view media_origin);

// One answer of the shell's own address.
struct ServedFile {
  std::string_view name;  // the stored file served
  std::string_view content_type;
  std::string body;       // decoded; a page's nonce placeholders replaced
  std::optional<std::string> content_security_policy;  // pages only
};

// Serves a request path: the decoded file and, for a page (".html"), its
// policy with a fresh style nonce in the policy and in the page. None when
// nothing can be served (no "/index.html" stored).
std::optional<ServedFile> serve_stored_file(const AssetTables& tables, std::string_view request_path,
                                            std::string_view media_origin);
// The same with the nonce given.
std::optional<ServedFile> serve_stored_file(const AssetTables& tables, std::string_view request_path,
                                            std::string_view media_origin, std::string_view nonce);

}  // namespace lav::shell
