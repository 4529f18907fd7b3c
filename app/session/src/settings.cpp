/*
 * Keeps the settings within their limits and moves them between memory, JSON text and the file on
 * disk. Loading reads the file, checks its UTF-8, parses it and normalizes the result, falling
 * back to the defaults when an earlier step fails. Saving writes the values as given, so a caller
 * must normalize them first.
 */
#include "app/settings.hpp"

#include <cmath>
#include <optional>

#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/environment.hpp"

namespace lav {

Settings default_settings() { return Settings{}; }

namespace {

float clamp(float v, float lo, float hi) {
  if (std::isnan(v)) return lo;  // only reachable through a hand-written NaN; keep the bound
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

Settings normalize_settings(Settings s) {
  // The page size is settled first because the margin bounds are computed from it.
  s.page_w_mm = clamp(s.page_w_mm, 50, 1000);
  s.page_h_mm = clamp(s.page_h_mm, 50, 1000);
  // Opposite margins at their bounds still leave 40 mm: a height of 297 gives (297 - 40) / 2 =
  // 128.5 each. The smallest page, 50 mm, gives 5, so the bound cannot turn negative.
  const float vbound = (s.page_h_mm - 40) / 2;
  const float hbound = (s.page_w_mm - 40) / 2;
  s.margin_top_mm = clamp(s.margin_top_mm, 0, vbound);
  s.margin_bottom_mm = clamp(s.margin_bottom_mm, 0, vbound);
  s.margin_left_mm = clamp(s.margin_left_mm, 0, hbound);
  s.margin_right_mm = clamp(s.margin_right_mm, 0, hbound);
  if (s.figs_por_linha > 8) s.figs_por_linha = 8;
  // Only these exact lower-case names are mapped; another non-blank name passes unchanged.
  if (s.font_family == "courier")
    s.font_family = "Courier New";
  else if (s.font_family == "times")
    s.font_family = "Times New Roman";
  else if (s.font_family == "arial")
    s.font_family = "Arial";
  if (is_blank(s.font_family)) s.font_family = "Times New Roman";
  s.font_size_pt = clamp(s.font_size_pt, 6, 48);
  // Must precede the clamp, which alone would turn NaN into 10 and positive infinity into 24
  // instead of 13.
  if (!std::isfinite(s.fonte_conferencia_px)) s.fonte_conferencia_px = 13;
  s.fonte_conferencia_px = clamp(s.fonte_conferencia_px, 10, 24);
  if (s.effort != "max" && s.effort != "balanced" && s.effort != "fast") s.effort = "balanced";
  if (s.formato_padrao != "pdf" && s.formato_padrao != "txt" && s.formato_padrao != "docx") s.formato_padrao = "docx";
  if (is_blank(s.idioma)) s.idioma = "pt";
  return s;
}

void write_settings(json::Writer& w, const Settings& s) { write_value(w, s); }

std::string settings_to_compact_json(const Settings& s) {
  json::Writer w(false);
  write_settings(w, s);
  return w.take();
}

std::string settings_to_pretty_json(const Settings& s) {
  json::Writer w(true);
  write_settings(w, s);
  return w.take();
}

Result<Settings> read_settings(const json::Value& v) {
  Settings s;
  LAV_TRY_STATUS(read_value(v, s));
  return s;
}

Result<Settings> read_settings_text(std::string_view text) {
  if (!is_valid_utf8(text)) return fail_text("stream did not contain valid UTF-8");
  auto v = json::parse(text);
  if (!v) return fail_text(v.error().message());
  return read_settings(*v);
}

std::filesystem::path settings_file_path() {
  return platform::app_data_dir() / "Lavrato" / "settings.json";
}

Settings load_settings() {
  auto text = read_file(settings_file_path());
  if (!text) return default_settings();
  auto s = read_settings_text(*text);
  if (!s) return default_settings();
  // A hand-edited file may hold values out of range, so they meet the same limits as the page's.
  return normalize_settings(std::move(s).value());
}

Status save_settings_file(const Settings& s) {
  const auto path = settings_file_path();
  // The folder may not exist yet on the first save.
  LAV_TRY_STATUS(create_folders(path.parent_path()));
  return write_file_atomic(path, settings_to_pretty_json(s));
}

}  // namespace lav
