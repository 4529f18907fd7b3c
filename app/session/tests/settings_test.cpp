#include <gtest/gtest.h>
#include <fstream>

#include "app/settings.hpp"
#include "platform/files.hpp"
#include "test_support.hpp"
#include "testsupport/faulty_file_system.hpp"

using namespace lav;

namespace {

Settings read(std::string_view json_text) {
  auto r = read_settings(*json::parse(json_text));
  EXPECT_TRUE(r) << json_text << ": " << (r ? "" : r.error().text);
  return r ? *r : Settings{};
}

std::string file_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(Settings, Normalisation) {
  auto norm = [](std::string_view j) { return normalize_settings(read(j)); };
  Settings s = norm(R"({"page_w_mm":20,"margin_left_mm":10})");
  EXPECT_EQ(s.page_w_mm, 50);
  EXPECT_EQ(s.margin_left_mm, 5);
  s = norm(R"({"margin_top_mm":200,"margin_bottom_mm":-3})");
  EXPECT_EQ(s.margin_top_mm, 128.5f);
  EXPECT_EQ(s.margin_bottom_mm, 0);
  s = norm(R"({"page_w_mm":2000,"page_h_mm":3000,"margin_right_mm":900,"margin_top_mm":900})");
  EXPECT_EQ(s.page_w_mm, 1000);
  EXPECT_EQ(s.page_h_mm, 1000);
  EXPECT_EQ(s.margin_right_mm, 480);
  EXPECT_EQ(s.margin_top_mm, 480);
  EXPECT_EQ(norm(R"({"figs_por_linha":12})").figs_por_linha, 8u);

  struct Text {
    const char* json;
    std::string Settings::*field;
    const char* expected;
  } texts[] = {
      {R"({"font_family":"courier"})", &Settings::font_family, "Courier New"},
      {R"({"font_family":"times"})", &Settings::font_family, "Times New Roman"},
      {R"({"font_family":"arial"})", &Settings::font_family, "Arial"},
      {R"({"font_family":"Courier"})", &Settings::font_family, "Courier"},
      {R"({"font_family":""})", &Settings::font_family, "Times New Roman"},
      {R"({"font_family":"   "})", &Settings::font_family, "Times New Roman"},
      {R"({"font_family":"\u00a0\u3000"})", &Settings::font_family, "Times New Roman"},
      {R"({"font_family":" Arial "})", &Settings::font_family, " Arial "},
      {R"({"effort":"Max"})", &Settings::effort, "balanced"},
      {R"({"effort":"fast"})", &Settings::effort, "fast"},
      {R"({"formato_padrao":"PDF"})", &Settings::formato_padrao, "docx"},
      {R"({"formato_padrao":"txt"})", &Settings::formato_padrao, "txt"},
      {R"({"idioma":"zz"})", &Settings::idioma, "zz"},
      {R"({"idioma":" "})", &Settings::idioma, "pt"},
  };
  for (const auto& t : texts) EXPECT_EQ(norm(t.json).*t.field, t.expected) << t.json;

  s = norm(R"({"fonte_conferencia_px":30,"font_size_pt":1e39})");
  EXPECT_EQ(s.fonte_conferencia_px, 24);
  EXPECT_EQ(s.font_size_pt, 48);
  EXPECT_EQ(norm(R"({"fonte_conferencia_px":5})").fonte_conferencia_px, 10);
  EXPECT_EQ(norm(R"({"fonte_conferencia_px":1e39})").fonte_conferencia_px, 13);
  EXPECT_EQ(normalize_settings(default_settings()), default_settings());
}

TEST(Settings, ReadingForms) {
  Settings s = read(R"(["a4", 216, 330])");
  EXPECT_EQ(s.page_w_mm, 216);
  EXPECT_EQ(s.page_h_mm, 330);
  EXPECT_EQ(s.font_family, "Times New Roman");
  EXPECT_EQ(read(R"({"unknown":[1,{"a":null}],"name_bold":false})").name_bold, false);

  const char* failing[] = {
      "\"a4\"", "7", "null", "true",
      R"({"model_path":null})",
      R"({"figs_por_linha":-1})",
      R"({"figs_por_linha":2.5})",
      R"({"figs_por_linha":4294967296})",
      R"({"page_w_mm":"210"})",
      R"({"name_bold":1})",
      R"({"page_w_mm":210,"page_w_mm":211})",
  };
  for (const char* f : failing) EXPECT_FALSE(read_settings(*json::parse(f))) << f;
  std::string long_array = "[\"a4\"";
  for (int i = 0; i < 31; ++i) long_array += ",1";
  EXPECT_FALSE(read_settings(*json::parse(long_array + "]")));

  // The file text: a byte-order mark or trailing text fails, trailing blank lines do not.
  EXPECT_FALSE(read_settings_text("\xEF\xBB\xBF{}"));
  EXPECT_FALSE(read_settings_text("{} x"));
  EXPECT_FALSE(read_settings_text("{\"font_family\":\"\xFF\"}"));
  EXPECT_TRUE(read_settings_text("{}\n\n\r\n\t "));
}

TEST(Settings, JsonForms) {
  Settings s = default_settings();
  s.margin_top_mm = 128.5f;
  s.model_path = "C:\\modelos\\ggml-small.bin";
  s.font_family = "Gill Sans Nova Condensed — ñ";
  std::string compact = settings_to_compact_json(s);
  EXPECT_EQ(compact.find(R"({"page_preset":"a4","page_w_mm":210.0,"page_h_mm":297.0,"margin_top_mm":128.5,)"), 0u);
  EXPECT_NE(compact.find(R"("figs_por_linha":0,)"), std::string::npos);
  EXPECT_NE(compact.find(R"("model_path":"C:\\modelos\\ggml-small.bin")"), std::string::npos);
  EXPECT_NE(compact.find("\"Gill Sans Nova Condensed — ñ\""), std::string::npos);
  EXPECT_EQ(compact.find(' ', compact.find("abrir")), std::string::npos);
  std::string pretty = settings_to_pretty_json(s);
  EXPECT_EQ(pretty.find("{\n  \"page_preset\": \"a4\",\n  \"page_w_mm\": 210.0,\n"), 0u);
  EXPECT_EQ(pretty.substr(pretty.size() - 28), "  \"abrir_apos_gerar\": true\n}");
  EXPECT_EQ(*read_settings_text(pretty), s);
}

TEST(Settings, FileThroughTheCommands) {
  test::TempAppData appdata;
  const auto file = appdata.dir() / "Lavrato" / "settings.json";
  EXPECT_EQ(settings_file_path(), file);
  EXPECT_EQ(load_settings(), default_settings());  // no file yet

  test::Harness h;
  auto r = h.call("set_settings", R"({"novo":{"page_w_mm":5000,"bogus":1}})");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_NE(r.body.find(R"("page_w_mm":1000.0)"), std::string::npos);
  EXPECT_EQ(file_text(file), settings_to_pretty_json(h.state.settings.get()));
  EXPECT_EQ(file_text(file).find("bogus"), std::string::npos);
  EXPECT_EQ(h.call("get_settings").body, r.body);

  // A null member refuses the whole record and changes nothing.
  auto before = file_text(file);
  r = h.call("set_settings", R"({"novo":{"model_path":null}})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "invalid args `novo` for command `set_settings`: invalid type: null, expected a string");
  EXPECT_EQ(file_text(file), before);

  // A hand-edited file: used normalised, kept as it is on disk.
  std::ofstream(file) << "{\"page_w_mm\": 5000, \"idioma\": \"en\"}\n\n";
  Settings loaded = load_settings();
  EXPECT_EQ(loaded.page_w_mm, 1000);
  EXPECT_EQ(loaded.idioma, "en");
  EXPECT_NE(file_text(file).find("5000"), std::string::npos);
  for (const char* bad : {"{\"idioma\":\"en\",\"idioma\":\"es\"}", "{} {}", "\xEF\xBB\xBF{}", "[1]"}) {
    std::ofstream(file, std::ios::trunc) << bad;
    EXPECT_EQ(load_settings(), default_settings()) << bad;
  }
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(Settings, FailedSaveKeepsThePreviousFile) {
  test::TempAppData appdata;
  test::Harness h;
  ASSERT_TRUE(h.call("set_settings", R"({"novo":{"idioma":"en"}})").ok);
  const auto file = settings_file_path();
  const std::string before = testsupport::file_bytes(file);
  struct Case {
    const char* what;
    void (*inject)(testsupport::FaultyFileSystem&);
    int err;
  };
  const Case cases[] = {
      {"disk full halfway",
       [](testsupport::FaultyFileSystem& d) { d.fail_write_after(testsupport::temp_file_in(settings_file_path().parent_path()), 20); },
       ENOSPC},
      {"rename refused",
       [](testsupport::FaultyFileSystem& d) { d.fail_rename(testsupport::name_contains("settings.json"), EACCES); },
       EACCES},
  };
  for (const Case& c : cases) {
    testsupport::FaultyFileSystem disk;
    c.inject(disk);
    platform::ScopedFileSystem use(disk);
    auto r = h.call("set_settings", R"({"novo":{"idioma":"es"}})");
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.body, system_error_text(c.err)) << c.what;
    EXPECT_EQ(disk.failures(), 1) << c.what;
    EXPECT_EQ(testsupport::file_bytes(file), before) << c.what;
    EXPECT_EQ(testsupport::names_in(file.parent_path()), std::vector<std::string>{"settings.json"}) << c.what;
  }
}

TEST(Settings, UnwritableFolderAnswersTheSystemErrorAndChangesNothing) {
  test::TempAppData appdata;
  // "Lavrato" is a plain file, so the folder cannot be created (for root
  // too, whom permissions would not stop).
  std::ofstream(appdata.dir() / "Lavrato") << "x";
  test::Harness h;
  auto r = h.call("set_settings", R"({"novo":{"idioma":"es"}})");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.body.empty());
  EXPECT_EQ(r.body.find("invalid args"), std::string::npos);
  EXPECT_EQ(h.state.settings.get().idioma, "pt");

  // Without APPDATA the base is the XDG data folder, wherever the program
  // was started from.
  unsetenv("APPDATA");
  testsupport::ScopedVariable xdg("XDG_DATA_HOME", "/x/dados");
  EXPECT_EQ(settings_file_path(), std::filesystem::path("/x/dados/Lavrato/settings.json"));
}
