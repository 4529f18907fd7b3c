#pragma once
// The review page's commands: the rows to review, marks and edited texts,
// and the media; their arguments and their rows.
#include <string>
#include <vector>

#include "app/dispatcher.hpp"

namespace lav {

namespace commands {

// The arguments of the commands that take one media file name.
struct FilenameArgs {
  std::string filename;
};

Status preview_conferencia(Call& c);
Status conferencia_pendente(Call& c);
struct SetConferidoArgs {
  std::string filename;
  bool reviewed = false;
};
Status set_conferido(Call& c, const SetConferidoArgs& a);
struct SetDegravacaoArgs {
  std::string filename;
  std::string texto;
};
Status set_degravacao(Call& c, const SetDegravacaoArgs& a);
Status abrir_midia(Call& c, const FilenameArgs& a);
Status audio_data_url(Call& c, const FilenameArgs& a);
struct PrewarmAudioArgs {
  std::vector<std::string> filenames;
};
Status prewarm_audio(Call& c, const PrewarmAudioArgs& a);

}  // namespace commands

// The rows, in the order of the pages' command list.
std::vector<CommandSpec> review_commands();

}  // namespace lav
