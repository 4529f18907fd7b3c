// The one table of commands, in the order of the pages' command list: each
// feature's rows, from its own folder. A command whose body is not built is
// simply not here, so the page gets "Command {} not found".
#include <iterator>

#include "app/dispatcher.hpp"
#include "app/import_commands.hpp"
#include "app/loose_commands.hpp"
#include "app/minute_commands.hpp"
#include "app/models_commands.hpp"
#include "app/project_commands.hpp"
#include "app/review_commands.hpp"
#include "app/session_commands.hpp"
#include "app/transcription_commands.hpp"

namespace lav {

std::vector<CommandSpec> command_table() {
  std::vector<CommandSpec> table;
  for (auto rows : {import_commands, project_commands, session_state_commands, minute_commands,
                    session_settings_commands, transcription_commands, review_commands, models_commands,
                    loose_commands}) {
    std::vector<CommandSpec> some = rows();
    table.insert(table.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
  }
  return table;
}

}  // namespace lav
