// The model commands: the catalogue as the settings page lists it, the
// start of a download on its own thread, and its cancel.
#include <memory>

#include "app/models.hpp"
#include "app/commands.hpp"
#include "core/files.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace lav::commands {

Status listar_modelos(Call& c) {
  const std::string model_path = c.app.state.settings.with([](const Settings& s) { return s.model_path; });
  const auto dir = models_dir();
  auto& files = platform::file_system();
  c.out.begin_array();
  for (const ModelInfo& m : kModelCatalogue) {
    const auto final_path = dir / std::string(m.file);
    const std::string caminho = path_text(final_path);
    auto info = files.info(nullptr, final_path, platform::Links::Follow);
    c.out.begin_object();
    c.out.key("id").string(m.id).key("nome").string(m.nome).key("bytes").u64(m.bytes);
    c.out.key("rec").boolean(m.rec).key("sub").string(m.sub);
    c.out.key("instalado").boolean(info && info->kind == platform::FileKind::Regular);
    c.out.key("em_uso").boolean(!model_path.empty() && same_path_text(model_path, caminho));
    c.out.key("caminho").string(caminho);
    c.out.end_object();
  }
  c.out.end_array();
  return {};
}

Status baixar_modelo(Call& c, const ModelIdArgs& a) {
  const ModelInfo* model = find_catalogue_model(a.id);
  if (!model) return fail_text("modelo desconhecido");
  const auto dir = models_dir();
  LAV_TRY_STATUS(create_folders(dir));
  const auto final_path = dir / std::string(model->file);
  // Every download of this model before this one is superseded from here
  // on; what they left behind goes, unless one is still writing it.
  const std::uint64_t generation = bump_download_generation(model->id);
  remove_stale_partials(final_path);

  std::string base(kModelDownloadBase);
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
  ctx->events = &c.app.events;
  ctx->new_client = [settings = default_https_settings()] { return make_https_client(settings); };
  c.app.runtime.background.start([job, ctx] { model_download_worker(*job, *ctx); });
  c.out.null();
  return {};
}

Status cancelar_download(Call& c, const ModelIdArgs& a) {
  bump_download_generation(a.id);
  c.out.null();
  return {};
}

}  // namespace lav::commands
