// Runs lavrato-cmd as the tests of every feature see it: JSON lines in,
// replies and events out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/json.hpp"
#include "testsupport/testsupport.hpp"

namespace fs = std::filesystem;
using lav::json::Value;

namespace {

// Gives each test its own temporary folder and works through files and processes only: `put`
// writes the input, `run` feeds a script of JSON lines to the driver in a shell and hands back the
// parsed output, and `ok` unwraps a reply. Replies come in the order of the commands, while "wait"
// lines yield no output and events may stand between the replies. A test can therefore index the
// output by command only if no event is printed; the transcription tests sort the two kinds apart
// first.
class Driver : public ::testing::Test {
 protected:
  // `run` points APPDATA at this folder, so the settings a test saves stay inside its own root.
  void SetUp() override {
    fs::create_directories(root / "appdata");
  }

  // The unnamed stream is destroyed at the end of its statement, so the text is on disk before the
  // path is returned. Binary mode keeps the bytes as given, which the WAV notes and the digests
  // rely on.
  fs::path put(const std::string& rel, const std::string& text) {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // Runs the driver over the lines; answers every output line parsed.
  std::vector<Value> run(const std::vector<std::string>& lines) {
    std::ofstream in(root / "in.jsonl");
    for (const auto& l : lines) in << l << "\n";
    // Closing flushes the buffered lines; without it the shell below could read a cut script.
    in.close();
    // The `cd` lets the redirections use bare names. Paths stand in single quotes, so none of them
    // may hold an apostrophe.
    std::string cmd = "cd '" + root.string() + "' && APPDATA='" + (root / "appdata").string() + "' '" LAVRATO_CMD
                      "' < in.jsonl > out.jsonl";
    // The driver exits 0 only after its input has ended and its background work is done, so the
    // output file is complete here. EXPECT is used because ASSERT cannot return from a function
    // that gives a value.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<Value> out;
    std::ifstream f(root / "out.jsonl");
    std::string line;
    while (std::getline(f, line)) {
      auto v = lav::json::parse(line);
      EXPECT_TRUE(v) << line;
      // A line that does not parse fails the test and is left out, which moves every later index
      // down by one.
      if (v) out.push_back(std::move(v).value());
    }
    return out;
  }

  // Transcribes the WhatsApp chat in "wa" with a synthetic model that hears
  // `text` in everything, then runs `after`; answers every output line.
  std::vector<Value> transcribe_chat(const std::string& text, const std::vector<std::string>& after) {
    // The three commands set up here take replies 0 to 2, so the first command in `after` answers
    // as reply 3. `text` is quoted for the shell and may hold no apostrophe.
    const fs::path model = root / "model.bin";
    std::string synth = "'" LAVRATO_BINARY_DIR "/tools/synth-model/lavrato-synth-model' '" + model.string() +
                        "' --text '" + text + "'";
    EXPECT_EQ(std::system(synth.c_str()), 0);
    // The reply to "preparar" does not mean the job is over. The "wait" line holds back the
    // `after` commands until the done event, and still works if that event was sent before the
    // line is read, since the driver counts events.
    std::vector<std::string> lines = {
        R"({"cmd":"analisar_export","args":{"path":)" + json_string(root / "wa") + "}}",
        R"({"cmd":"set_settings","args":{"novo":{"model_path":)" + json_string(model) + "}}}",
        R"({"cmd":"preparar"})", R"({"wait":"degravacao://done"})"};
    lines.insert(lines.end(), after.begin(), after.end());
    return run(lines);
  }

  // The result already carries its surrounding quotes, so callers put it into a JSON line without
  // adding any.
  static std::string json_string(const fs::path& p) {
    std::string s;
    lav::json::append_escaped(s, p.string());
    return s;
  }

  // Returns a reference into `reply`, which must outlive it. For an error reply it records the
  // failure and answers a shared null, so the test goes on without following a null pointer.
  static const Value& ok(const Value& reply) {
    EXPECT_TRUE(reply.find("ok")) << lav::json::to_compact(reply);
    static const Value null;
    return reply.find("ok") ? *reply.find("ok") : null;
  }

  lav::testsupport::TempDir tmp_{"lavrato-cmd"};

  // Must stay below `tmp_`: members are initialised in the order of declaration, and this one
  // reads the folder's path.
  fs::path root = tmp_.path();
};

}  // namespace

TEST_F(Driver, SettingsStateAndTheCpuSwitch) {
  auto out = run({R"({"cmd":"estado"})", R"({"cmd":"get_force_cpu"})", R"({"cmd":"set_force_cpu","args":{"on":true}})",
                  R"({"cmd":"get_force_cpu"})", R"({"cmd":"set_settings","args":{"novo":{"idioma":"es"}}})",
                  R"({"cmd":"get_settings"})", R"({"cmd":"resumo_periodo","args":{}})", R"({"cmd":"Gerar"})"});
  // Eight lines and eight replies mean that no event came between, so out[i] answers line i.
  ASSERT_EQ(out.size(), 8u);
  EXPECT_TRUE(ok(out[0]).is_null());
  EXPECT_EQ(ok(out[1]), Value(false));
  EXPECT_EQ(ok(out[3]), Value(true));
  EXPECT_EQ(ok(out[5]).find("idioma")->as_string(), "es");
  EXPECT_EQ(out[6].find("err")->as_string(), "nenhuma conversa carregada");
  // Command names are case-sensitive, and an unknown one gets an error reply instead of ending the
  // driver.
  EXPECT_EQ(out[7].find("err")->as_string(), "Command Gerar not found");
  EXPECT_TRUE(fs::exists(root / "appdata/Lavrato/settings.json"));
}

TEST_F(Driver, BackendBadgeAndLargeModelWarning) {
  // Sparse files of exactly 2 GiB and one byte more.
  for (auto [name, size] : {std::pair{"two.bin", 2147483648ull}, std::pair{"more.bin", 2147483649ull}}) {
    // Creates the file empty, since resize_file needs one that exists.
    std::ofstream(root / name);
    fs::resize_file(root / name, size);
  }
  auto out = run({R"({"cmd":"active_backend"})", R"({"cmd":"set_force_cpu","args":{"on":true}})",
                  R"({"cmd":"active_backend"})",
                  R"({"cmd":"modelo_requer_aviso","args":{"path":)" + json_string(root / "two.bin") + "}}",
                  R"({"cmd":"modelo_requer_aviso","args":{"path":)" + json_string(root / "more.bin") + "}}",
                  R"({"cmd":"modelo_requer_aviso","args":{"path":)" + json_string(root / "none.bin") + "}}"});
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(ok(out[0]), Value("cpu"));  // no GPU device is listed here (the software Vulkan device is hidden)
  EXPECT_EQ(ok(out[2]), Value("cpu"));
  // The limit itself gives no warning: 2147483648 bytes is false and 2147483649 is true. A file
  // that does not exist also answers false, not an error.
  EXPECT_EQ(ok(out[3]), Value(false));
  EXPECT_EQ(ok(out[4]), Value(true));
  EXPECT_EQ(ok(out[5]), Value(false));
}

TEST_F(Driver, ImportsEveryFormatAndGeneratesAPlainTextMinute) {
  put("wa/_chat.txt",
      "12/03/2024 10:30 - Ana: Oi\n"
      "12/03/2024 10:31 - Ana: IMG-20240312-WA0001.jpg (arquivo anexado)\n"
      "12/03/2024 10:32 - Bruno: contrato.pdf (arquivo anexado)\n");
  put("wa/IMG-20240312-WA0001.jpg", "imagem");
  put("wa/contrato.pdf", "%PDF");
  put("tg/result.json", R"({"messages":[{"date":"2024-03-12T10:30:45","from":"Ana","text":"Oi"}]})");
  put("dc/geral.json", R"({"guild":{"name":"g"},"channel":{"name":"geral"},"messages":[)"
                       R"({"timestamp":"2024-03-12T10:00:00Z","author":{"id":"1","name":"ana"},"content":"a"}]})");
  put("mt/message_1.json", R"({"participants":[{"name":"Ana"}],"messages":[{"sender_name":"Ana","timestamp_ms":1705320000000,"content":"Oi"}]})");
  // Zipped from inside "wa", so the entries sit at the top of the archive with no folder before
  // their names.
  std::string zip = "cd '" + root.string() + "/wa' && zip -q ../wa.zip _chat.txt IMG-20240312-WA0001.jpg contrato.pdf";
  ASSERT_EQ(std::system(zip.c_str()), 0);
  fs::create_directories(root / "out");
  std::vector<std::string> lines;
  // Formats are given both as a folder and as a file. "wa" comes last because "gerar" names no
  // export and works on the conversation that is loaded.
  for (const char* p : {"tg", "tg/result.json", "dc", "dc/geral.json", "mt", "mt/message_1.json", "wa.zip", "wa/_chat.txt", "wa"})
    lines.push_back(R"({"cmd":"analisar_export","args":{"path":)" + json_string(root / p) + "}}");
  lines.push_back(R"({"cmd":"set_settings","args":{"novo":{"abrir_apos_gerar":false}}})");
  lines.push_back(R"({"cmd":"gerar","args":{"formato":"txt","pasta":)" + json_string(root / "out") + "}}");
  auto out = run(lines);
  // Nine imports take replies 0 to 8, the settings 9 and "gerar" 10; an event in the output would
  // break this equality.
  ASSERT_EQ(out.size(), lines.size());
  const char* sources[] = {"Telegram", "Telegram", "Discord", "Discord", "Meta", "Meta", "WhatsApp", "WhatsApp", "WhatsApp"};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(ok(out[i]).find("source")->as_string(), sources[i]) << i;
  EXPECT_EQ(ok(out[8]).find("total_files")->as_u64(), 2u);
  EXPECT_EQ(ok(out[10]).as_string(), (root / "out/minuta.txt").string());

  // The manifest's digests are those sha256sum computes over the copies.
  auto minute = lav::read_file(root / "out/minuta.txt");
  ASSERT_TRUE(minute);
  // Run inside "acervo" so that the sums list bare names. It also fails if either copy is missing.
  std::string check = "cd '" + (root / "out/acervo").string() + "' && sha256sum IMG-20240312-WA0001.jpg contrato.pdf > ../sums";
  ASSERT_EQ(std::system(check.c_str()), 0);
  std::istringstream sums(*lav::read_file(root / "out/sums"));
  std::string digest, name;
  int found = 0;
  // Splitting on blanks works because neither file name holds one.
  while (sums >> digest >> name) {
    EXPECT_NE(minute->find(digest), std::string::npos) << name;
    ++found;
  }
  // Without this count an empty list of sums would pass, as the loop would check nothing.
  EXPECT_EQ(found, 2);
}

TEST_F(Driver, SavesAndOpensAProject) {
  put("wa/_chat.txt", "12/03/2024 10:31 - Ana: IMG-1.jpg (arquivo anexado)\n");
  put("wa/IMG-1.jpg", "imagem");
  const fs::path project = root / "conferencia.lavrato";
  auto out = run({R"({"cmd":"analisar_export","args":{"path":)" + json_string(root / "wa") + "}}",
                  R"({"cmd":"projeto_path"})",
                  R"({"cmd":"salvar_projeto","args":{"path":)" + json_string(project) + "}}",
                  R"({"cmd":"projeto_path"})", R"({"cmd":"novo_projeto"})", R"({"cmd":"estado"})",
                  R"({"cmd":"abrir_projeto","args":{"path":)" + json_string(project) + "}}"});
  ASSERT_EQ(out.size(), 7u);
  EXPECT_TRUE(ok(out[1]).is_null());
  EXPECT_TRUE(ok(out[2]).is_null());
  EXPECT_EQ(ok(out[3]).as_string(), project.string());
  // The state is null after "novo_projeto", so the summary checked next must come from the saved
  // file, not from what was still in memory.
  EXPECT_TRUE(ok(out[5]).is_null());
  EXPECT_EQ(ok(out[6]).find("path")->as_string(), project.string());
  EXPECT_EQ(ok(out[6]).find("summary")->find("total_files")->as_u64(), 1u);
}

TEST_F(Driver, TranscribesTheVoiceNotesOfAChatForReview) {
  // Two voice notes spoken by espeak-ng, as Opus, and a synthetic model that
  // always hears the same sentence.
  fs::create_directories(root / "wa");
  for (const char* n : {"PTT-20240312-WA0001", "PTT-20240312-WA0002"}) {
    // The WAV is removed so that the export folder holds only the Opus notes the chat names.
    std::string make = "cd '" + (root / "wa").string() + "' && espeak-ng -v pt -w " + n + ".wav 'bom dia, tudo bem' && " +
                       "ffmpeg -loglevel error -y -i " + n + ".wav -c:a libopus " + n + ".opus && rm " + n + ".wav";
    ASSERT_EQ(std::system(make.c_str()), 0);
  }
  put("wa/_chat.txt",
      "12/03/2024 10:30 - Ana: PTT-20240312-WA0001.opus (arquivo anexado)\n"
      "12/03/2024 10:31 - Bruno: PTT-20240312-WA0002.opus (arquivo anexado)\n");
  auto out = transcribe_chat("Bom dia, tudo bem?",
                             {R"({"cmd":"preview_conferencia"})", R"({"cmd":"conferencia_pendente"})"});
  std::vector<std::string> events;
  // These point into `out`, which must not change while they are used.
  std::vector<const Value*> replies;
  // Events can be printed between any two replies, so lines are told apart by their "event" key
  // before anything is indexed.
  for (const Value& v : out) {
    if (v.find("event"))
      events.push_back(v.find("event")->as_string() + " " + lav::json::to_compact(*v.find("payload")));
    else
      replies.push_back(&v);
  }
  // Three replies from the setup in `transcribe_chat` and two from the commands passed here.
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_TRUE(ok(*replies[2]).is_null());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), R"(degravacao://done {"done":2,"total":2})");
  const std::string rows = lav::json::to_compact(ok(*replies[3]));
  EXPECT_NE(rows.find("Bom dia, tudo bem?"), std::string::npos) << rows;
  EXPECT_NE(rows.find("PTT-20240312-WA0002.opus"), std::string::npos) << rows;
  EXPECT_EQ(ok(*replies[4]), Value(2));  // transcribed, not yet reviewed
}

TEST_F(Driver, FloatNotesReachTheEngineAsNumbers) {
  // Float voice notes of silence holding a NaN and, in 64 bits, 1e300 (no
  // float at all), beside one of silence alone: the engine hears the same
  // silence in all three.
  auto float_wav = [](const std::vector<double>& values, unsigned bits) {
    // Appends the low `n` bytes of `v`, least significant first: 16000 is 0x3E80, so with n = 4 it
    // writes 80 3E 00 00.
    auto le = [](std::string& out, std::uint64_t v, int n) {
      for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
    };
    std::string data;
    for (double v : values) {
      const float f = static_cast<float>(v);
      if (bits == 32)
        data.append(reinterpret_cast<const char*>(&f), 4);
      else
        data.append(reinterpret_cast<const char*>(&v), 8);
    }
    std::string wav = "RIFF";
    // The RIFF size leaves out its own first 8 bytes of the 44-byte header. A 32-bit note has
    // 32000 * 4 = 128000 data bytes, so 128036 is written.
    le(wav, 36 + data.size(), 4);
    wav += "WAVEfmt ";
    le(wav, 16, 4);
    le(wav, 3, 2);  // IEEE float
    le(wav, 1, 2);
    le(wav, 16000, 4);
    // Bytes per second for one channel: 64000 at 32 bits, 128000 at 64 bits.
    le(wav, 16000 * bits / 8, 4);
    le(wav, bits / 8, 2);
    le(wav, bits, 2);
    wav += "data";
    le(wav, data.size(), 4);
    return wav + data;
  };
  // Two seconds each (the engine hears nothing in less than one).
  auto note = [&](double odd, unsigned bits) {
    // 32000 samples at 16000 per second make the two seconds.
    std::vector<double> values(32000, 0.0);
    values[1] = odd;
    return float_wav(values, bits);
  };
  put("wa/PTT-20240312-WA0001.wav", note(std::nan(""), 32));
  put("wa/PTT-20240312-WA0002.wav", note(1e300, 64));
  put("wa/PTT-20240312-WA0003.wav", note(0.0, 32));
  put("wa/_chat.txt",
      "12/03/2024 10:30 - Ana: PTT-20240312-WA0001.wav (arquivo anexado)\n"
      "12/03/2024 10:31 - Ana: PTT-20240312-WA0002.wav (arquivo anexado)\n"
      "12/03/2024 10:32 - Ana: PTT-20240312-WA0003.wav (arquivo anexado)\n");
  // The model's text starts with a blank and the expected rows have none, so the trimming is
  // tested too.
  auto out = transcribe_chat(" Silêncio.", {R"({"cmd":"preview_conferencia"})"});
  ASSERT_FALSE(out.empty());
  // The last output line is the reply to "preview_conferencia", the last command of the script.
  const Value& rows = ok(out.back());
  ASSERT_TRUE(rows.is_array());
  std::vector<std::string> heard;
  for (const Value& row : rows.as_array())
    if (row.find("kind")->as_string() == "audio") heard.push_back(row.find("degravacao")->as_string());
  // Comparing the whole vector also checks that there are exactly three audio rows, so a note that
  // was dropped fails here.
  EXPECT_EQ(heard, (std::vector<std::string>(3, "Silêncio.")));
}

TEST_F(Driver, LooseFilesQueuedTranscribedAndExported) {
  // espeak-ng speech, a file that is no audio, and a synthetic model that
  // always hears the same sentence.
  std::string make = "cd '" + root.string() + "' && espeak-ng -v pt -w fala.wav 'bom dia' && cp fala.wav outra.wav";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // The extension lets it into the queue, so the failure comes from the transcription and not from
  // adding it.
  put("ruido.mp3", "não é áudio");
  const fs::path model = root / "model.bin";
  std::string synth = "'" LAVRATO_BINARY_DIR "/tools/synth-model/lavrato-synth-model' '" + model.string() +
                      "' --text ' Bom dia.' --end 1.5";
  ASSERT_EQ(std::system(synth.c_str()), 0);
  fs::create_directories(root / "txt");
  // The first two files get ids 0 and 1. Clearing the list does not restart the numbering, so
  // "outra.wav" gets id 2, which the later commands rely on.
  auto out = run({
      R"({"cmd":"avulsos_degravar","args":{"ids":[0],"idioma":"pt"}})",
      R"({"cmd":"set_settings","args":{"novo":{"model_path":)" + json_string(model) + "}}}",
      R"({"cmd":"avulsos_adicionar","args":{"paths":[)" + json_string(root / "fala.wav") + ", \" \", " +
          json_string(root / "ruido.mp3") + "]}}",
      R"({"cmd":"avulsos_adicionar","args":{"paths":[" )" + (root / "fala.wav").string() + R"( "]}})",
      R"({"cmd":"avulsos_degravar","args":{"ids":[7],"idioma":"pt"}})",
      R"({"cmd":"avulsos_cancelar"})",
      R"({"cmd":"avulsos_degravar","args":{"ids":[0,1],"idioma":"pt"}})",
      R"({"wait":"avulsos://done"})",
      R"({"cmd":"avulsos_limpar"})",
      R"({"cmd":"avulsos_adicionar","args":{"paths":[)" + json_string(root / "outra.wav") + "]}}",
      R"({"cmd":"avulsos_degravar","args":{"ids":[2],"idioma":"fr"}})",
      R"({"wait":"avulsos://done"})",
      R"({"cmd":"avulso_ver","args":{"id":2}})",
      R"({"cmd":"avulsos_texto_prontos"})",
      R"({"cmd":"avulsos_exportar","args":{"formato":"txt","destino":)" + json_string(root / "txt") + "}}",
      R"({"cmd":"avulsos_estado"})",
  });
  std::vector<std::string> events;
  std::vector<const Value*> replies;
  for (const Value& v : out) {
    if (!v.find("event")) {
      replies.push_back(&v);
    } else if (v.find("event")->as_string() != "avulsos://progress") {
      events.push_back(v.find("event")->as_string() + " " + lav::json::to_compact(*v.find("payload")));
    }
  }
  // Sixteen lines less the two waits, which print no reply.
  ASSERT_EQ(replies.size(), 14u);
  // Without a model nothing is queued.
  EXPECT_NE(replies[0]->find("err")->as_string().find("modelo de degravação não encontrado"), std::string::npos);
  // Three paths were given, and the blank one is dropped.
  EXPECT_EQ(ok(*replies[2]).find("items")->as_array().size(), 2u);
  EXPECT_EQ(ok(*replies[3]).find("items")->as_array().size(), 2u);  // the same path, blanks around it
  EXPECT_EQ(replies[4]->find("err")->as_string(), "nada para degravar");
  EXPECT_TRUE(ok(*replies[5]).is_null());
  EXPECT_TRUE(ok(*replies[6]).is_null());
  EXPECT_EQ(lav::json::to_compact(ok(*replies[8])), R"({"items":[{"id":2,"nome":"outra.wav","status":"ocioso","pct":0,)"
                                                    R"("secs":0.0,"lang":"","tem_texto":false,"erro":""}],"running":false})");
  // Progress events were left out above because their number is not fixed. Two events per file and
  // one done event per job make 2 * 2 + 1 for the first job and 2 + 1 for the second.
  ASSERT_EQ(events.size(), 8u);
  // The 1.5 seconds come from the model's --end value, not from the recording. "pt" is reported as
  // a language name, while "fr" below stays a code.
  EXPECT_EQ(events[1], R"(avulsos://item {"id":0,"status":"pronto","secs":1.5,"lang":"português","erro":""})");
  EXPECT_NE(events[3].find(R"({"id":1,"status":"erro")"), std::string::npos) << events[3];
  // "done" counts successes only: of two files one worked and one failed. The earlier
  // "avulsos_cancelar", sent while nothing ran, must not mark this job as cancelled.
  EXPECT_EQ(events[4], R"(avulsos://done {"done":1,"total":2,"erros":1,"cancelled":false})");
  EXPECT_EQ(events[6], R"(avulsos://item {"id":2,"status":"pronto","secs":1.5,"lang":"fr","erro":""})");
  EXPECT_EQ(events[7], R"(avulsos://done {"done":1,"total":1,"erros":0,"cancelled":false})");

  std::string sums = "cd '" + root.string() + "' && sha256sum outra.wav > sums";
  ASSERT_EQ(std::system(sums.c_str()), 0);
  const auto view = ok(*replies[10]);
  EXPECT_EQ(view.find("texto")->as_string(), "Bom dia.");
  // The first 64 characters of a sha256sum line are the digest in hexadecimal.
  EXPECT_EQ(lav::read_file(root / "sums")->substr(0, 64), view.find("hash")->as_string());
  EXPECT_EQ(ok(*replies[11]).as_string(), "outra.wav\n\nBom dia.");
  EXPECT_EQ(ok(*replies[12]).as_string(), "1 arquivo(s) salvos em " + (root / "txt").string());
  // The exported text starts with the UTF-8 byte order mark. The literal is split because the B of
  // "Bom" is a hexadecimal digit and would be read as part of \xBF.
  EXPECT_EQ(*lav::read_file(root / "txt/outra.txt"), "\xEF\xBB\xBF" "Bom dia.\n");
}
