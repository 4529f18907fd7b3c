/*
 * Builds participants from author names and collects them in a map keyed by id, where the first
 * entry for an id stays. Parsers add authors as they meet them and finally drain the map into a
 * sorted list.
 */
#include "core/participants.hpp"

#include <utility>

#include "core/text.hpp"

namespace lav {

namespace {

// True for digits and separators alone with at least 8 digits: "1234-5678" qualifies, "1234-567"
// has 7 and does not, and one letter rules the text out.
bool is_phone_author(std::string_view s) noexcept {
  int digits = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == ' ' || c == '(' || c == ')' || c == '+' || c == '-') {
      // allowed separator
    } else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
      ++i;  // no-break space
    } else {
      return false;
    }
  }
  return digits >= 8;
}

}  // namespace

Participant participant_from_author(std::string_view author) {
  const std::string t(trim(author));
  Participant p;
  p.id = t;
  p.display = t;
  if (is_phone_author(t))
    p.phone = t;
  else
    p.name = t;
  return p;
}

const Participant& add_participant(ParticipantMap& map, Participant p) {
  if (auto it = map.find(p.id); it != map.end()) return it->second;
  // The key is a separate copy, so `p` can be moved whole and keeps its `id`.
  std::string key = p.id;
  return map.emplace(std::move(key), std::move(p)).first->second;
}

std::vector<Participant> participants_in_key_order(ParticipantMap&& map) {
  std::vector<Participant> out;
  out.reserve(map.size());
  // std::map's order with std::less on std::string is the byte order.
  for (auto& [id, p] : map) out.push_back(std::move(p));
  map.clear();
  return out;
}

}  // namespace lav
