// The texts of the loose-file queue handed back: .txt files, one DOCX, the
// clipboard's text and one item's view with the digest of its file.
#include <set>

#include "app/loose_files.hpp"
#include "core/text.hpp"
#include "minute/docx.hpp"
#include "minute/manifest.hpp"
#include "platform/file_system.hpp"

namespace lav {

namespace fs = std::filesystem;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Creates the file exclusively in the open folder and writes it whole; none
// when the name is taken. A file that fails midway is removed again.
Result<bool> write_new_text_file(const UniqueFd& folder, const std::string& name, const std::string& texto) {
  auto& disk = platform::file_system();
  LAV_TRY(created, disk.create_new(&folder, name, 0666));
  if (!created) return false;
  std::string bytes;
  bytes.reserve(kBom.size() + texto.size() + 1);
  bytes.append(kBom).append(texto).push_back('\n');
  Status st = disk.write_all(*created, bytes);
  if (st) st = disk.close(std::move(*created));
  if (!st) {
    (void)disk.remove(&folder, name);
    return fail(std::move(st).error());
  }
  return true;
}

Result<std::string> export_text_files(const Pairs& pairs, const fs::path& destino) {
  auto& disk = platform::file_system();
  auto folder = disk.open_folder(nullptr, destino, platform::Links::Follow);
  if (destino.empty() || !folder) return fail_text(kInvalidFolder);
  std::set<std::string> used;  // lower-cased names of this export
  std::uint64_t written = 0;
  for (const auto& [nome, texto] : pairs) {
    const std::string base = loose_text_base(nome);
    for (std::uint64_t n = 1;; ++n) {
      const std::string name = n == 1 ? base + ".txt" : base + " (" + std::to_string(n) + ").txt";
      const std::string folded = ascii_lower(name);
      if (used.count(folded)) continue;
      // Taken only by creating it: a file that appears meanwhile is never
      // replaced, the next number is tried instead.
      LAV_TRY(made, write_new_text_file(*folder, name, texto));
      if (!made) continue;
      used.insert(folded);
      ++written;
      break;
    }
  }
  return std::to_string(written) + " arquivo(s) salvos em " + destino.string();
}

Result<std::string> export_document(const Pairs& pairs, const fs::path& destino) {
  std::vector<DocxParagraph> paragraphs;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) paragraphs.push_back(DocxParagraph{{}, false, 0, true});
    paragraphs.push_back(DocxParagraph{pairs[i].first, true, 26, false});
    paragraphs.push_back(DocxParagraph{pairs[i].second, false, 24, false});
  }
  LAV_TRY_STATUS(write_plain_docx(destino, paragraphs));
  return "DOCX salvo em " + destino.string();
}

}  // namespace

std::string loose_text_base(std::string_view nome) {
  std::string_view p = nome;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  const std::size_t sep = p.find_last_of("/\\");
  const std::string_view last = sep == std::string_view::npos ? p : p.substr(sep + 1);
  if (last.empty() || (sep == std::string_view::npos && last.size() == 2 && last[1] == ':')) return "degravacao";
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

Result<std::string> export_loose_files(LooseFileQueue& queue, std::string_view formato, const fs::path& destino) {
  const Pairs pairs = queue.data.with([](LooseQueueData& q) { return finished_loose_files(q); });
  if (pairs.empty()) return fail_text(kNothingToExport);
  if (formato == "txt") return export_text_files(pairs, destino);
  if (formato == "docx") return export_document(pairs, destino);
  return fail_text(kUnknownFormat);
}

std::string loose_ready_text(LooseFileQueue& queue) {
  return queue.data.with([](LooseQueueData& q) {
    std::string out;
    for (const LooseFile& f : q.items) {
      if (f.status != "pronto") continue;
      if (!out.empty()) out += "\n\n";
      out += f.nome;
      out += "\n\n";
      out += f.texto;
    }
    return out;
  });
}

std::string LooseFileText::to_json() const { return to_json_text(*this); }

LooseFileText view_loose_file(LooseFileQueue& queue, std::uint64_t id) {
  LooseFileText out;
  std::string path;
  const bool found = queue.data.with([&](LooseQueueData& q) {
    for (const LooseFile& f : q.items) {
      if (f.id != id) continue;
      out = LooseFileText{f.nome, f.texto, f.hash};
      path = f.path;
      return true;
    }
    return false;
  });
  if (!found || !out.hash.empty()) return out;
  auto digest = hash_file(path);
  if (!digest) return out;  // tried again at the next view
  out.hash = std::move(digest->sha256);
  queue.data.with([&](LooseQueueData& q) {
    for (LooseFile& f : q.items) {
      // Kept as the first successful read found it.
      if (f.id == id && f.hash.empty()) f.hash = out.hash;
    }
  });
  return out;
}

}  // namespace lav
