// Settings, session summaries and the small machine commands.
#include <cstdlib>

#include "app/backend.hpp"
#include "app/summary.hpp"
#include "app/session_commands.hpp"
#include "core/conversation.hpp"
#include "lavrato/version.hpp"

namespace lav::commands {

Status get_settings(Call& c) {
  write_settings(c.out, c.app.state.settings.get());
  return {};
}

// The order matters: a failed save returns before the shared settings change, so memory does not
// run ahead of the file. The page gets back the normalized values, which may differ from those it
// sent.
Status set_settings(Call& c, const SetSettingsArgs& a) {
  Settings s = normalize_settings(a.novo);
  LAV_TRY_STATUS(save_settings_file(s));
  c.app.state.settings.set(s);
  write_settings(c.out, s);
  return {};
}

// Writes null, not an error, when there is no session to show.
Status estado(Call& c) {
  auto s = session_state(c.app.state);
  if (s)
    serialize_session_state(c.out, *s);
  else
    c.out.null();
  return {};
}

namespace {

// "%Y-%m-%d" as the page sends it; anything else is an open end.
std::optional<Date> read_day(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string& s = *text;
  std::size_t i = 0;
  // Reads at most max_digits digits from position i and leaves i after them; false when fewer than
  // min_digits were found. The cap also keeps v far from overflow.
  auto number = [&](std::size_t min_digits, std::size_t max_digits, bool sign, long long& out) {
    bool neg = false;
    // Either sign is stepped over, but only a minus makes the number negative.
    if (sign && i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    std::size_t start = i;
    long long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < max_digits) v = v * 10 + (s[i++] - '0');
    if (i - start < min_digits) return false;
    out = neg ? -v : v;
    return true;
  };
  long long y, m, d;
  // Each part must end at its dash. "2024-3-5" reads as 2024, 3 and 5, while "2024-003-05" stops
  // after two month digits, meets a digit where the dash belongs and gives nothing.
  if (!number(1, 6, true, y) || i >= s.size() || s[i++] != '-') return std::nullopt;
  if (!number(1, 2, false, m) || i >= s.size() || s[i++] != '-') return std::nullopt;
  // The day must end the text, so a time after the date makes it unreadable.
  if (!number(1, 2, false, d) || i != s.size()) return std::nullopt;
  // Six digits reach 999999, more than std::chrono::year is sure to hold, so the range is checked
  // before the year is built.
  if (!year_in_range(y)) return std::nullopt;
  Date day{std::chrono::year{static_cast<int>(y)}, std::chrono::month{static_cast<unsigned>(m)},
           std::chrono::day{static_cast<unsigned>(d)}};
  // Turns away days the calendar lacks, such as 2023-02-29.
  if (!day.ok()) return std::nullopt;
  return day;
}

}  // namespace

// Stores the range for session_state to report later, then sums only the messages inside it. The
// filter works on a copy, so the loaded conversation stays whole and a wider period can be chosen
// afterwards. Without a conversation the stored range is left as it was.
Status resumo_periodo(Call& c, const ResumoPeriodoArgs& a) {
  auto conversation = c.app.state.conversation.get();
  if (!conversation) return fail_text("nenhuma conversa carregada");
  DateRange range{read_day(a.from), read_day(a.to)};
  c.app.state.range.set(range);
  write_export_summary(c.out, export_summary(filter_to_range(*conversation, range)));
  return {};
}

Status get_force_cpu(Call& c) {
  c.out.boolean(c.app.state.force_cpu.load());
  return {};
}

Status set_force_cpu(Call& c, const SetForceCpuArgs& a) {
  c.app.state.force_cpu.store(a.on);
  return {};
}

// With force_cpu on, the answer is "cpu" and no device is asked.
Status active_backend(Call& c) {
  // Runs on the blocking pool: the detection loads libraries and asks drivers.
  c.out.string(c.app.state.force_cpu.load() ? std::string("cpu") : detect_backend());
  return {};
}

// A missing file or a folder has no model size and so answers false, not an error.
Status modelo_requer_aviso(Call& c, const PathArgs& a) {
  c.out.boolean(model_file_needs_warning(std::filesystem::path(a.path)));
  return {};
}

namespace {

struct AppInfo {
  std::string version;
  std::string build;
};
constexpr auto describe(std::type_identity<AppInfo>) {
  return record<AppInfo>("AppInfo", field("version", &AppInfo::version), field("build", &AppInfo::build));
}

}  // namespace

Status app_info(Call& c) {
  write_value(c.out, AppInfo{std::string(kVersion), "B078"});
  return {};
}

}  // namespace lav::commands

namespace lav {

std::vector<CommandSpec> session_state_commands() {
  using R = Runs;
  namespace c = commands;
  return {
      command("estado", R::Main, &c::estado),
      command("resumo_periodo", R::Main, &c::resumo_periodo, arg("from", &c::ResumoPeriodoArgs::from),
              arg("to", &c::ResumoPeriodoArgs::to)),
  };
}

std::vector<CommandSpec> session_settings_commands() {
  using R = Runs;
  namespace c = commands;
  return {
      command("get_settings", R::Main, &c::get_settings),
      command("set_settings", R::Main, &c::set_settings, arg("novo", &c::SetSettingsArgs::novo)),
      command("active_backend", R::TaskPool, &c::active_backend),
      command("get_force_cpu", R::Main, &c::get_force_cpu),
      command("set_force_cpu", R::Main, &c::set_force_cpu, arg("on", &c::SetForceCpuArgs::on)),
      command("modelo_requer_aviso", R::Main, &c::modelo_requer_aviso, arg("path", &PathArgs::path)),
      command("app_info", R::Main, &c::app_info),
  };
}

}  // namespace lav
