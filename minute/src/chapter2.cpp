// Chapter 2: the numbered figures of the minute.
#include <string>

#include "minute/chapters.hpp"

namespace lav {

// Numbers the distinct images of a conversation from 1 in the order they first appear, and lists
// them as text. A repeated name is refused and keeps its first number, so the position in names()
// plus one is the figure's number.
bool ImageList::add(std::string name) {
  if (numbers_.count(name)) return false;
  numbers_.emplace(name, static_cast<std::uint32_t>(names_.size() + 1));
  names_.push_back(std::move(name));
  return true;
}

std::optional<std::uint32_t> ImageList::number_of(std::string_view name) const {
  auto it = numbers_.find(std::string(name));
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

ImageList collect_images(const Conversation& conversation) {
  ImageList images;
  for (const Message& m : conversation.messages) {
    const MediaRef* media = m.media();
    if (!media || media->kind != MediaKind::image || media->omitted || media->filename.empty()) continue;
    images.add(media->filename);
  }
  return images;
}

std::string chapter2_text(const ImageList& images) {
  std::string out = "CAPÍTULO 2 — IMAGENS\n\n";
  if (images.empty()) {
    out += "(nenhuma imagem no período selecionado)\n";
    return out;
  }
  // Counting along names() gives the same numbers as number_of, because add appends the name as it
  // assigns the number.
  std::uint32_t n = 0;
  for (const std::string& name : images.names()) {
    out += "Figura " + std::to_string(++n) + " — " + name + "\n";
  }
  return out;
}

}  // namespace lav
