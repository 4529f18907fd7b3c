// The model commands: the catalogue as the settings page lists it, the
// start of a download on its own thread, and its cancel.
#include <memory>

#include "app/models.hpp"
#include "app/models_commands.hpp"
#include "core/files.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace lav::commands {

namespace {

// One model of the catalogue as the settings page lists it.
struct ModelListing {
  std::string id;
  std::string nome;
  std::uint64_t bytes = 0;
  bool rec = false;
  std::string sub;
  // A regular file is at `caminho`; neither its size nor its digest is compared.
  bool instalado = false;
  // The settings point at `caminho`, which can hold even when no file is there.
  bool em_uso = false;
  std::string caminho;
};
// The argument only carries the type, so no ModelListing has to be built to describe it.
constexpr auto describe(std::type_identity<ModelListing>) {
  using M = ModelListing;
  return record<M>("ModelListing", field("id", &M::id), field("nome", &M::nome), field("bytes", &M::bytes),
                   field("rec", &M::rec), field("sub", &M::sub), field("instalado", &M::instalado),
                   field("em_uso", &M::em_uso), field("caminho", &M::caminho));
}

}  // namespace

Status listar_modelos(Call& c) {
  const std::string model_path = c.app.state.settings.with([](const Settings& s) { return s.model_path; });
  const auto dir = models_dir();
  auto& files = platform::file_system();
  std::vector<ModelListing> listing;
  for (const ModelInfo& m : kModelCatalogue) {
    const auto final_path = dir / std::string(m.file);
    std::string caminho = path_text(final_path);
    // Following links lets a link to a regular file count as installed. A failed lookup, such as
    // for a file that is not there, just gives false and does not fail the list.
    auto info = files.info(nullptr, final_path, platform::Links::Follow);
    const bool instalado = info && info->kind == platform::FileKind::Regular;
    const bool em_uso = !model_path.empty() && same_path_text(model_path, caminho);
    listing.push_back({std::string(m.id), std::string(m.nome), m.bytes, m.rec, std::string(m.sub), instalado, em_uso,
                       std::move(caminho)});
  }
  write_value(c.out, listing);
  return {};
}

// Answers null as soon as the thread is started; how the download ends is told by events. An
// unknown id is refused before anything is touched.
Status baixar_modelo(Call& c, const ModelIdArgs& a) {
  const ModelInfo* model = find_catalogue_model(a.id);
  if (!model) return fail_text("modelo desconhecido");
  const auto dir = models_dir();
  // Comes before the new generation is taken, so a folder that cannot be made leaves a running
  // download undisturbed.
  LAV_TRY_STATUS(create_folders(dir));
  const auto final_path = dir / std::string(model->file);
  // Every download of this model before this one is superseded from here
  // on; what they left behind goes, unless one is still writing it.
  const std::uint64_t generation = bump_download_generation(model->id);
  remove_stale_partials(final_path);

  std::string base(kModelDownloadBase);
  // A variable set to empty text counts as not set.
  if (auto test_base = platform::environment_variable(kTestModelBaseVariable); test_base && !test_base->empty())
    base = *test_base;
  auto job = std::make_shared<DownloadJob>();
  job->id = std::string(model->id);
  job->generation = generation;
  job->url = base + "/" + std::string(model->file);
  job->final_path = final_path;
  job->expected_size = model->bytes;
  job->expected_sha256 = std::string(model->sha256);

  auto ctx = std::make_shared<DownloadContext>();
  // Borrowed, not owned: the event sink has to outlive the download thread.
  ctx->events = &c.app.events;
  // The settings are built once, here, and kept in the function, so each attempt's new client
  // starts from the same ones.
  ctx->new_client = [settings = default_https_settings()] { return make_https_client(settings); };
  // The thread holds its own shares of `job` and `ctx`, which keep them alive after this call
  // returns.
  c.app.runtime.background.start([job, ctx] { model_download_worker(*job, *ctx); });
  c.out.null();
  return {};
}

Status cancelar_download(Call& c, const ModelIdArgs& a) {
  // Nothing is stopped directly: the running download finds its generation outdated and ends
  // itself. The id is not looked up in the catalogue, and with no download running the answer is
  // the same null.
  bump_download_generation(a.id);
  c.out.null();
  return {};
}

}  // namespace lav::commands

namespace lav {

std::vector<CommandSpec> models_commands() {
  using R = Runs;
  namespace c = commands;
  return {
      command("listar_modelos", R::Main, &c::listar_modelos),
      command("baixar_modelo", R::Main, &c::baixar_modelo, arg("id", &c::ModelIdArgs::id)),
      command("cancelar_download", R::Main, &c::cancelar_download, arg("id", &c::ModelIdArgs::id)),
  };
}

}  // namespace lav
