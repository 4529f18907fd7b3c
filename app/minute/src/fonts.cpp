// The installed font families for the settings page.
#include "app/minute_commands.hpp"
#include "minute/fonts.hpp"

namespace lav::commands {

// The JSON array of `font_family_list` of the scan.
Status listar_fontes(Call& c) {
  c.out.begin_array();
  for (const std::string& name : font_family_list(scan_installed_fonts())) c.out.string(name);
  c.out.end_array();
  return {};
}

}  // namespace lav::commands
