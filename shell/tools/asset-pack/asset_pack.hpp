#pragma once
// What the build makes of the files of ui/: each file compressed as one
// Brotli stream, the hash source of each script file and of each inline
// script of each page, and the C++ source of the table compiled into the
// program.
#include <string>
#include <string_view>
#include <vector>

namespace lav::asset_pack {

// "'sha256-" + the padded standard Base64 of the SHA-256 of `bytes` + "'".
std::string script_hash_source(std::string_view bytes);

// The texts of a page's script elements without a source attribute, in
// document order, each exactly as it stands between the opening tag and its
// "</script>" but for line ends, read as the page's parser reads them (CR LF
// and a lone CR as LF), since the engine hashes what its parser read.
// Comments and the raw text of style, title and textarea elements hold no
// elements.
std::vector<std::string> inline_scripts(std::string_view html);

// `bytes` as one Brotli stream at the highest quality.
std::string brotli_compress(std::string_view bytes);

struct SourceFile {
  std::string name;   // "/" + the path under ui/, "/" separated
  std::string bytes;  // exactly as stored in ui/
};

// The C++ source that defines `lav::shell::frontend_assets()` over the
// files: the compressed table, the hash of every ".js" file, for every
// ".html" file the hashes of its inline scripts, and the bridge's page
// script (compressed too; not a stored file, so neither served nor hashed).
std::string table_source(const std::vector<SourceFile>& files, std::string_view page_script);

}  // namespace lav::asset_pack
