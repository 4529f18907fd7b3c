#pragma once
// The session's commands: the state and the period; the settings and the
// machine. Their arguments and their rows, in two runs, as the pages' command
// list has them (the minute's commands between them).
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/settings.hpp"

namespace lav {

namespace commands {

Status estado(Call& c);
struct ResumoPeriodoArgs {
  std::optional<std::string> from;
  std::optional<std::string> to;
};
Status resumo_periodo(Call& c, const ResumoPeriodoArgs& a);

Status get_settings(Call& c);
struct SetSettingsArgs {
  Settings novo;
};
Status set_settings(Call& c, const SetSettingsArgs& a);
Status active_backend(Call& c);
Status get_force_cpu(Call& c);
struct SetForceCpuArgs {
  bool on = false;
};
Status set_force_cpu(Call& c, const SetForceCpuArgs& a);
Status modelo_requer_aviso(Call& c, const PathArgs& a);
Status app_info(Call& c);

}  // namespace commands

// The rows of the state and the period, then those of the settings and the
// machine, each in the order of the pages' command list.
std::vector<CommandSpec> session_state_commands();
std::vector<CommandSpec> session_settings_commands();

}  // namespace lav
