#include "app/settings.hpp"

#include <array>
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
  s.page_w_mm = clamp(s.page_w_mm, 50, 1000);
  s.page_h_mm = clamp(s.page_h_mm, 50, 1000);
  const float vbound = (s.page_h_mm - 40) / 2;
  const float hbound = (s.page_w_mm - 40) / 2;
  s.margin_top_mm = clamp(s.margin_top_mm, 0, vbound);
  s.margin_bottom_mm = clamp(s.margin_bottom_mm, 0, vbound);
  s.margin_left_mm = clamp(s.margin_left_mm, 0, hbound);
  s.margin_right_mm = clamp(s.margin_right_mm, 0, hbound);
  if (s.figs_por_linha > 8) s.figs_por_linha = 8;
  if (s.font_family == "courier")
    s.font_family = "Courier New";
  else if (s.font_family == "times")
    s.font_family = "Times New Roman";
  else if (s.font_family == "arial")
    s.font_family = "Arial";
  if (is_blank(s.font_family)) s.font_family = "Times New Roman";
  s.font_size_pt = clamp(s.font_size_pt, 6, 48);
  if (!std::isfinite(s.fonte_conferencia_px)) s.fonte_conferencia_px = 13;
  s.fonte_conferencia_px = clamp(s.fonte_conferencia_px, 10, 24);
  if (s.effort != "max" && s.effort != "balanced" && s.effort != "fast") s.effort = "balanced";
  if (s.formato_padrao != "pdf" && s.formato_padrao != "txt" && s.formato_padrao != "docx") s.formato_padrao = "docx";
  if (is_blank(s.idioma)) s.idioma = "pt";
  return s;
}

// ---------------------------------------------------------------- fields

namespace {

enum class FieldType { Text, F32, U32, Flag };

struct Field {
  std::string_view key;
  FieldType type;
  std::string Settings::*text = nullptr;
  float Settings::*f32 = nullptr;
  std::uint32_t Settings::*u32 = nullptr;
  bool Settings::*flag = nullptr;
};

constexpr Field T(std::string_view k, std::string Settings::*m) { return {k, FieldType::Text, m, nullptr, nullptr, nullptr}; }
constexpr Field F(std::string_view k, float Settings::*m) { return {k, FieldType::F32, nullptr, m, nullptr, nullptr}; }
constexpr Field U(std::string_view k, std::uint32_t Settings::*m) { return {k, FieldType::U32, nullptr, nullptr, m, nullptr}; }
constexpr Field B(std::string_view k, bool Settings::*m) { return {k, FieldType::Flag, nullptr, nullptr, nullptr, m}; }

constexpr std::array<Field, 31> kFields = {
    T("page_preset", &Settings::page_preset),
    F("page_w_mm", &Settings::page_w_mm),
    F("page_h_mm", &Settings::page_h_mm),
    F("margin_top_mm", &Settings::margin_top_mm),
    F("margin_bottom_mm", &Settings::margin_bottom_mm),
    F("margin_left_mm", &Settings::margin_left_mm),
    F("margin_right_mm", &Settings::margin_right_mm),
    U("figs_por_linha", &Settings::figs_por_linha),
    T("font_family", &Settings::font_family),
    F("font_size_pt", &Settings::font_size_pt),
    B("name_bold", &Settings::name_bold),
    B("name_italic", &Settings::name_italic),
    B("quote_bold", &Settings::quote_bold),
    B("quote_italic", &Settings::quote_italic),
    B("num_bold", &Settings::num_bold),
    B("num_italic", &Settings::num_italic),
    B("texto_continuo", &Settings::texto_continuo),
    B("numerar_entradas", &Settings::numerar_entradas),
    B("data_como_topico", &Settings::data_como_topico),
    T("model_path", &Settings::model_path),
    T("effort", &Settings::effort),
    B("degravar_anexados", &Settings::degravar_anexados),
    B("degravar_video", &Settings::degravar_video),
    T("idioma", &Settings::idioma),
    B("avisar_pendencia_conferencia", &Settings::avisar_pendencia_conferencia),
    F("fonte_conferencia_px", &Settings::fonte_conferencia_px),
    B("converter_utc_local", &Settings::converter_utc_local),
    B("incluir_acervo_no_projeto", &Settings::incluir_acervo_no_projeto),
    T("formato_padrao", &Settings::formato_padrao),
    T("pasta_saida", &Settings::pasta_saida),
    B("abrir_apos_gerar", &Settings::abrir_apos_gerar),
};

Status read_field(const Field& f, const json::Value& v, Settings& s) {
  switch (f.type) {
    case FieldType::Text:
      if (!v.is_string()) return fail_text(json::invalid_type(v, "a string"));
      s.*f.text = v.as_string();
      return {};
    case FieldType::Flag:
      if (!v.is_bool()) return fail_text(json::invalid_type(v, "a boolean"));
      s.*f.flag = v.as_bool();
      return {};
    case FieldType::F32:
      if (!v.is_number()) return fail_text(json::invalid_type(v, "f32"));
      s.*f.f32 = static_cast<float>(v.number_as_f64());
      return {};
    case FieldType::U32:
      if (v.kind() == json::Kind::SignedInt)
        return fail_text("invalid value: integer `" + std::to_string(v.as_i64()) + "`, expected u32");
      if (v.kind() != json::Kind::UnsignedInt) return fail_text(json::invalid_type(v, "u32"));
      if (v.as_u64() > 0xFFFFFFFFu)
        return fail_text("invalid value: integer `" + std::to_string(v.as_u64()) + "`, expected u32");
      s.*f.u32 = static_cast<std::uint32_t>(v.as_u64());
      return {};
  }
  return {};
}

}  // namespace

void write_settings(json::Writer& w, const Settings& s) {
  w.begin_object();
  for (const Field& f : kFields) {
    w.key(f.key);
    switch (f.type) {
      case FieldType::Text: w.string(s.*f.text); break;
      case FieldType::F32: w.f32(s.*f.f32); break;
      case FieldType::U32: w.u64(s.*f.u32); break;
      case FieldType::Flag: w.boolean(s.*f.flag); break;
    }
  }
  w.end_object();
}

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
  Settings s = default_settings();
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() > kFields.size())
      return fail_text("invalid length " + std::to_string(a.size()) + ", expected struct Settings with 31 elements");
    for (std::size_t i = 0; i < a.size(); ++i) LAV_TRY_STATUS(read_field(kFields[i], a[i], s));
    return s;
  }
  if (!v.is_object()) return fail_text(json::invalid_type(v, "struct Settings"));
  std::array<bool, kFields.size()> seen{};
  for (const json::Member& m : v.as_object()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (m.key != kFields[i].key) continue;
      if (seen[i]) return fail_text("duplicate field `" + m.key + "`");
      seen[i] = true;
      LAV_TRY_STATUS(read_field(kFields[i], m.value, s));
      break;
    }
  }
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
  return normalize_settings(std::move(s).value());
}

Status save_settings_file(const Settings& s) {
  const auto path = settings_file_path();
  LAV_TRY_STATUS(create_folders(path.parent_path()));
  return write_file_atomic(path, settings_to_pretty_json(s));
}

}  // namespace lav
