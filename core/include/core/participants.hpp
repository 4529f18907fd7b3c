#pragma once
// Participants as the export readers collect them: an author text becomes a
// telephone or a named participant, and the readers gather them in a map by
// id, which they hand over in ascending byte order of the ids.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace lav {

// The author trimmed of white space. At least 8 ASCII digits and nothing but
// ASCII digits, blanks, "(", ")", "+", "-" and U+00A0: a telephone
// participant (id = display = phone); anything else, the empty text
// included: a named participant (id = display = name).
Participant participant_from_author(std::string_view author);

// Participants by id, compared byte for byte.
using ParticipantMap = std::map<std::string, Participant, std::less<>>;

// Adds the participant unless one with the same id is there already: the
// first one added for an id is kept. Returns the kept participant.
const Participant& add_participant(ParticipantMap& map, Participant p);

// Empties the map into a list in ascending byte order of the ids.
std::vector<Participant> participants_in_key_order(ParticipantMap&& map);

}  // namespace lav
