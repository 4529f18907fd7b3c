#pragma once
// The clerk's 31 preferences: defaults, normalisation, JSON form and file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/record.hpp"
#include "core/json.hpp"
#include "platform/result.hpp"

namespace lav {

struct Settings {
  std::string page_preset = "a4";
  float page_w_mm = 210;
  float page_h_mm = 297;
  float margin_top_mm = 20;
  float margin_bottom_mm = 20;
  float margin_left_mm = 20;
  float margin_right_mm = 20;
  std::uint32_t figs_por_linha = 0;
  std::string font_family = "Times New Roman";
  float font_size_pt = 12;
  bool name_bold = true;
  bool name_italic = false;
  bool quote_bold = false;
  bool quote_italic = true;
  bool num_bold = false;
  bool num_italic = false;
  bool texto_continuo = false;
  bool numerar_entradas = false;
  bool data_como_topico = false;
  std::string model_path;
  std::string effort = "balanced";
  bool degravar_anexados = true;
  bool degravar_video = true;
  std::string idioma = "pt";
  bool avisar_pendencia_conferencia = false;
  float fonte_conferencia_px = 13;
  bool converter_utc_local = true;
  bool incluir_acervo_no_projeto = true;
  std::string formato_padrao = "docx";
  std::string pasta_saida;
  bool abrir_apos_gerar = true;

  bool operator==(const Settings&) const = default;
};

// The record: one JSON object of the 31 keys in this order, the settings
// file's and the pages' form alike.
constexpr auto describe(std::type_identity<Settings>) {
  using S = Settings;
  return record<S>("Settings", field("page_preset", &S::page_preset), field("page_w_mm", &S::page_w_mm),
                   field("page_h_mm", &S::page_h_mm), field("margin_top_mm", &S::margin_top_mm),
                   field("margin_bottom_mm", &S::margin_bottom_mm), field("margin_left_mm", &S::margin_left_mm),
                   field("margin_right_mm", &S::margin_right_mm), field("figs_por_linha", &S::figs_por_linha),
                   field("font_family", &S::font_family), field("font_size_pt", &S::font_size_pt),
                   field("name_bold", &S::name_bold), field("name_italic", &S::name_italic),
                   field("quote_bold", &S::quote_bold), field("quote_italic", &S::quote_italic),
                   field("num_bold", &S::num_bold), field("num_italic", &S::num_italic),
                   field("texto_continuo", &S::texto_continuo), field("numerar_entradas", &S::numerar_entradas),
                   field("data_como_topico", &S::data_como_topico), field("model_path", &S::model_path),
                   field("effort", &S::effort), field("degravar_anexados", &S::degravar_anexados),
                   field("degravar_video", &S::degravar_video), field("idioma", &S::idioma),
                   field("avisar_pendencia_conferencia", &S::avisar_pendencia_conferencia),
                   field("fonte_conferencia_px", &S::fonte_conferencia_px),
                   field("converter_utc_local", &S::converter_utc_local),
                   field("incluir_acervo_no_projeto", &S::incluir_acervo_no_projeto),
                   field("formato_padrao", &S::formato_padrao), field("pasta_saida", &S::pasta_saida),
                   field("abrir_apos_gerar", &S::abrir_apos_gerar));
}

Settings default_settings();
Settings normalize_settings(Settings s);

// The record as one JSON object of the 31 keys in their fixed order.
void write_settings(json::Writer& w, const Settings& s);
std::string settings_to_compact_json(const Settings& s);
std::string settings_to_pretty_json(const Settings& s);

// Reads an object or array form; the error text describes the fault. The
// result is not normalised.
Result<Settings> read_settings(const json::Value& v);
// The settings file's text: valid UTF-8, one value, only JSON blanks after it.
Result<Settings> read_settings_text(std::string_view text);

// "Lavrato/settings.json" in the user's application-data folder
// (platform::app_data_dir).
std::filesystem::path settings_file_path();
// The file's normalised record, or the defaults; never fails.
Settings load_settings();
// Creates the folder and replaces the file atomically with the pretty form.
Status save_settings_file(const Settings& s);

}  // namespace lav
