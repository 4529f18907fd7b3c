// The model commands through the dispatcher: the list with its paths and
// states, the refused ids, and a download started against a local server.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/models.hpp"
#include "core/json.hpp"
#include "model_server.hpp"
#include "test_support.hpp"
#include "testsupport/files.hpp"

namespace lav {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the list command and returns its parsed body for the tests to index into. A refused command
// only marks the test as failed and parsing still goes on; a body that is not JSON stops at
// LAV_CHECK.
json::Value listed(test::Harness& h) {
  auto r = h.call("listar_modelos");
  EXPECT_TRUE(r.ok) << r.body;
  auto v = json::parse(r.body);
  LAV_CHECK(v.ok(), "listar_modelos answers JSON");
  return std::move(v).value();
}

// A temporary APPDATA with its models folder, and the local server in
// place of the model server.
struct WithTestServer {
  // Members are built in the order they are declared, not in the order of this list: the server
  // must be up before `base` and `ca` can take its port and certificate path, and `dir` needs
  // `appdata`. Destruction runs backwards, so the variables go before the server and the folder.
  // Moving a member changes both orders.
  explicit WithTestServer(const std::string& path)
      : base(kTestModelBaseVariable, server.url(path).c_str()), ca(kTestModelCaVariable, server.ca_file().c_str()) {
    fs::create_directories(dir);
  }
  test::TempAppData appdata;
  test::LocalHttpsServer server;
  testsupport::ScopedVariable base, ca;
  const fs::path dir = appdata.dir() / "Lavrato" / "models";
};

TEST(ListarModelos, TheCatalogueWithPathsUnderAppData) {
  test::TempAppData appdata;
  test::Harness h;
  const fs::path dir = appdata.dir() / "Lavrato" / "models";
  fs::create_directories(dir / "ggml-large-v3.bin");  // a folder is no installed model
  testsupport::write_whole(dir / "ggml-medium.bin", "x");

  auto list = listed(h);
  ASSERT_EQ(list.as_array().size(), 3u);
  // Comparing the whole text pins the key order and the unescaped "é" as well as the values. The
  // path is pasted in raw, so this holds only while the temporary folder's name has nothing JSON
  // would escape.
  EXPECT_EQ(json::to_compact(list.as_array()[0]),
            R"({"id":"medium","nome":"Médio","bytes":1533763059,"rec":false,"sub":"Mais preciso que o padrão. Bom em CPU.",)"
            R"("instalado":true,"em_uso":false,"caminho":")" +
                (dir / "ggml-medium.bin").string() + "\"}");
  const char* ids[] = {"medium", "large-v3-turbo", "large-v3"};
  const bool installed[] = {true, false, false};
  // Only the middle row, large-v3-turbo, is recommended. The last row stays not installed although
  // its path exists, because a folder stands there.
  for (int i = 0; i < 3; ++i) {
    const auto& e = list.as_array()[i];
    EXPECT_EQ(*e.find_string("id"), ids[i]);
    EXPECT_EQ(e.find("instalado")->as_bool(), installed[i]);
    EXPECT_EQ(e.find("rec")->as_bool(), i == 1);
  }
}

TEST(ListarModelos, EmUsoComparesThePathWithEitherSeparator) {
  test::TempAppData appdata;
  test::Harness h;
  // Only the path's text is built here; no model file is created, which lets the loop below see a
  // model in use that is not installed.
  const std::string final_path = (appdata.dir() / "Lavrato" / "models" / "ggml-large-v3.bin").string();
  std::string backslashed = final_path;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  struct Case {
    const char* what;
    std::string model_path;
    bool in_use;
  };
  // The doubled separator goes in after the first character, so "/a/b" becomes "//a/b"; this
  // relies on the path being absolute. The "x" case shows that a shared beginning is not enough.
  const Case cases[] = {
      {"the same text", final_path, true},
      {"with backslashes", backslashed, true},
      {"a doubled separator", std::string(final_path).insert(1, "/"), true},
      {"another file", final_path + "x", false},
      {"empty", "", false},
  };
  // One harness serves all cases, since each overwrites `model_path`. Row 2 is large-v3, the model
  // the path names; row 0 is medium and must never be marked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.state.settings.with([&](Settings& s) { s.model_path = c.model_path; });
    auto list = listed(h);
    EXPECT_EQ(list.as_array()[2].find("em_uso")->as_bool(), c.in_use);
    EXPECT_FALSE(list.as_array()[2].find("instalado")->as_bool());  // in use although missing
    EXPECT_FALSE(list.as_array()[0].find("em_uso")->as_bool());
  }
}

TEST(ListarModelos, WithoutAppDataTheFolderIsTheXdgDataFolder) {
  // With both data variables passed as null, the expected path is built from HOME alone: "/x/casa"
  // plus ".local/share". The variables are set before the harness exists and outlive it.
  testsupport::ScopedVariable unset("APPDATA", nullptr), xdg("XDG_DATA_HOME", nullptr), home("HOME", "/x/casa");
  test::Harness h;
  auto list = listed(h);
  EXPECT_EQ(*list.as_array()[0].find_string("caminho"), "/x/casa/.local/share/Lavrato/models/ggml-medium.bin");
}

TEST(BaixarModelo, UnknownIdsAndAnUncreatableFolderStartNothing) {
  test::TempAppData appdata;
  test::Harness h;
  // "Medium" differs from a known id only in its capital letter, so ids must match exactly.
  for (const char* id : {"Medium", "", "small"}) {
    auto r = h.call("baixar_modelo", std::string(R"({"id":")") + id + "\"}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "modelo desconhecido");
  }
  // A plain file named "Lavrato" blocks the creation of "Lavrato/models" below it. The id is valid
  // this time, so the refusal has to come from the folder and carry the system's error text.
  testsupport::write_whole(appdata.dir() / "Lavrato", "a file where the folder goes");
  auto r = h.call("baixar_modelo", R"({"id":"medium"})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.body.find("os error"), std::string::npos) << r.body;
  // Without this wait, a download started by mistake might not have emitted yet and the empty
  // event list would prove nothing.
  h.runtime.wait_idle();
  EXPECT_TRUE(h.sink.snapshot().empty());
}

TEST(CancelarDownload, AnyIdAnswersNull) {
  test::Harness h;
  for (const char* id : {"medium", "nada", ""}) {
    auto r = h.call("cancelar_download", std::string(R"({"id":")") + id + "\"}");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "null");
  }
}

TEST(BaixarModelo, ADownloadFromTheTestServerIsCheckedAgainstTheCatalogue) {
  // The test settings move the server, never the digests: what it serves
  // is not the catalogue's file, so it ends as an integrity failure.
  WithTestServer setup("/bytes/200000");
  const fs::path& dir = setup.dir;
  // Left by an earlier run: removed when the next download starts.
  testsupport::write_whole(dir / "ggml-medium.part", "old");
  testsupport::write_whole(dir / "ggml-medium.7.part", "old");
  // Stands for a model installed earlier; the failed download must leave its content as it is.
  testsupport::write_whole(dir / "ggml-medium.bin", "modelo instalado");

  // Declared after `setup`, so it is destroyed first, while the server and the variables still
  // exist.
  test::Harness h;
  auto cancelled = h.call("cancelar_download", R"({"id":"medium"})");  // no download: only the counter moves
  ASSERT_TRUE(cancelled.ok);
  auto r = h.call("baixar_modelo", R"({"id":"medium"})");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
  // Checked before waiting for the background work: the old partial files, numbered or not, must
  // be gone by the time the command has answered.
  EXPECT_FALSE(fs::exists(dir / "ggml-medium.part"));
  EXPECT_FALSE(fs::exists(dir / "ggml-medium.7.part"));
  h.runtime.wait_idle();

  auto events = h.sink.snapshot();
  ASSERT_FALSE(events.empty());
  // Only the first and last events are fixed; how many come between them is left open. The command
  // itself answered null, so the failure is reported through the events alone.
  EXPECT_EQ(events.front(), (std::pair<std::string, std::string>{"modelo://conectando",
                                                                  R"({"id":"medium","tentativa":1})"}));
  EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"modelo://erro",
                                                                 R"({"id":"medium","message":"integridade"})"}));
  EXPECT_EQ(testsupport::read_whole(dir / "ggml-medium.bin"), "modelo instalado");
  // The whole folder is scanned because the new download's partial file may have any name.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".part") << e.path();
}

// Links planted in the models folder under the names partial files took
// before are never written through: the file they point to stays whole.
TEST(BaixarModelo, ALinkUnderAPartialNameIsNeverWrittenThrough) {
  WithTestServer setup("/bytes/96000");
  const fs::path& dir = setup.dir;
  const fs::path document = setup.appdata.dir() / "documento.txt";
  testsupport::write_whole(document, "documento do usuário");
  fs::create_symlink(document, dir / "ggml-medium.part");
  // Planting numbers 1 to 16 as well as the plain name keeps the test from depending on which
  // number a download would pick.
  for (int generation = 1; generation <= 16; ++generation)
    fs::create_symlink(document, dir / ("ggml-medium." + std::to_string(generation) + ".part"));

  test::Harness h;
  ASSERT_TRUE(h.call("baixar_modelo", R"({"id":"medium"})").ok);
  h.runtime.wait_idle();
  EXPECT_EQ(h.sink.snapshot().back(), (std::pair<std::string, std::string>{
                                          "modelo://erro", R"({"id":"medium","message":"integridade"})"}));
  const std::string after = testsupport::read_whole(document);
  // Compared inside EXPECT_TRUE so that a failure prints a byte count instead of dumping the
  // overwritten content.
  EXPECT_TRUE(after == "documento do usuário") << "the document now holds " << after.size() << " bytes";
  EXPECT_FALSE(fs::exists(dir / "ggml-medium.bin"));
}

}  // namespace
}  // namespace lav
