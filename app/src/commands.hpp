#pragma once
// Command bodies, registered in command_table.cpp.
#include "app/dispatcher.hpp"

namespace lav::commands {

Status get_settings(Call& c);
Status set_settings(Call& c);
Status estado(Call& c);
Status resumo_periodo(Call& c);
Status get_force_cpu(Call& c);
Status set_force_cpu(Call& c);
Status app_info(Call& c);

}  // namespace lav::commands
