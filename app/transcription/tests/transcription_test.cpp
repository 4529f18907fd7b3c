// The transcription job with the synthetic model (its text is fixed by its
// weights, whatever the audio) over short fixtures made at test time:
// espeak-ng speech as Opus voice notes, an MP4 with AAC, a video without
// an audio track.
#include <gtest/gtest.h>

#include "testsupport/testsupport.hpp"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/backend.hpp"
#include "app/loose_files.hpp"
#include "app/models.hpp"
#include "app/program_end.hpp"
#include "app/review.hpp"
#include "media/temp_folders.hpp"
#include "app/transcription.hpp"
#include "core/conversation.hpp"
#include "core/json.hpp"
#include "platform/environment.hpp"
#include "test_support.hpp"
#include "testsupport/fake_devices.hpp"
#include "testsupport/files.hpp"
#include "testsupport/faulty_file_system.hpp"
#include "testsupport/gate.hpp"
#include "testsupport/other_user.hpp"
#include "testsupport/zip.hpp"


using namespace lav;
namespace fs = std::filesystem;

namespace {

// The macro has to expand to a string literal, because the path is joined by literal
// concatenation.
const char* const kTool = LAVRATO_BINARY_DIR "/tools/synth-model/lavrato-synth-model";
// Must stay equal to the text the synthetic model yields, since the tests compare transcripts with
// it.
const std::string kText = "Olá, este é um teste do Lavrato.";

// Runs through the shell, so callers quote their paths; output is dropped and only exit status
// zero counts as success.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

int run_tool(std::vector<std::string> args) { return testsupport::run_program(kTool, std::move(args)); }

using testsupport::read_whole;

// The entry whose name equals `encrypted` is written as an encrypted one; the others are plain.
// Each source file is read whole into memory.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, fs::path>>& items,
               const std::string& encrypted = {}) {
  std::vector<testsupport::ZipItem> entries;
  for (const auto& [name, file] : items) entries.push_back({name, read_whole(file), name == encrypted});
  testsupport::write_zip(path, entries);
}

// The fixtures of the whole suite, made once.
struct Fixtures {
  fs::path dir, model, bad_model, opus, mp4, silent_video;
};
// Valid only between SetUpTestSuite and TearDownTestSuite, so only tests of the TranscriptionJob
// fixture may use it.
Fixtures* fx = nullptr;

// Records every event and lets the test wait for one.
class WaitingSink : public EventSink {
 public:
  // Runs on whichever thread sends the event. It is read without the lock, so set it before the
  // job starts.
  std::function<void(std::string_view, const std::string&)> on_event;

  void emit(std::string_view name, std::optional<std::string> payload) override {
    std::string p = payload.value_or("null");
    // Called before the event is stored and outside the lock. A test woken by wait_for therefore
    // finds the hook's work for that event done, and the hook itself may send events or read the
    // sink without a deadlock.
    if (on_event) on_event(name, p);
    {
      std::lock_guard<std::mutex> l(mutex_);
      events_.emplace_back(std::string(name), std::move(p));
    }
    cv_.notify_all();
  }
  // Waits until `count` events of that name were sent (a failure guard of
  // two minutes stops a broken job from hanging the suite).
  bool wait_for(std::string_view name, std::size_t count = 1) {
    std::unique_lock<std::mutex> l(mutex_);
    // Counts over the whole record, so an event sent before the wait began satisfies it at once. A
    // test that runs two jobs has to call clear() in between, or the first job's event ends the
    // second wait.
    return cv_.wait_for(l, std::chrono::minutes(2), [&] { return count_locked(name) >= count; });
  }
  // Hands out a copy made under the lock, because the job's thread may still be adding events
  // while the test looks at them.
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard<std::mutex> l(mutex_);
    return events_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& [n, p] : events()) out.push_back(n.substr(std::string("degravacao://").size()));
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> l(mutex_);
    events_.clear();
  }

 private:
  // The caller must hold mutex_; it is not recursive, so locking it again here would hang or
  // worse.
  std::size_t count_locked(std::string_view name) {
    std::size_t n = 0;
    for (auto& e : events_) n += e.first == name;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Lets the model load only when the test says so.
class LoadGate {
 public:
  // The returned function keeps `this`, so the gate must outlive the model load; the tests wait
  // for a later event before the gate leaves scope. While the load is held back the job already
  // counts as running, which lets a test set flags before the first item is reached.
  ModelLoader loader() {
    return [this](const fs::path& p, bool gpu) {
      gate_.wait();
      return engine::load_model(p, gpu);
    };
  }
  void open() { gate_.open(); }

 private:
  testsupport::Gate gate_;
};

// Every message is dated 10:00 in March 2024, so `day` alone decides whether a date range keeps
// it.
Message media(std::string file, MediaKind kind, int day = 5) {
  return Message{*LocalDateTime::from_parts(2024, 3, day, 10, 0), std::string("ana"),
                 MediaRef{std::move(file), kind, std::nullopt, false}, std::nullopt};
}

Conversation conversation(std::vector<Message> messages) {
  Conversation c;
  // The id has to match the sender that media() puts into its messages.
  c.participants = {{"ana", "Ana", {}, {}}};
  c.messages = std::move(messages);
  return c;
}

// Each test gets fresh working state, folders and runtime, while the costly media fixtures are
// made once for the suite. Commands enter through the real dispatcher, the job runs on a
// background thread, and the test waits on the sink before it reads the transcripts and flags.
class TranscriptionJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fx = new Fixtures;
    fx->dir = fs::temp_directory_path() / ("lavrato_job_" + std::to_string(getpid()));
    fs::create_directories(fx->dir);
    fx->model = fx->dir / "model.bin";
    // The start is in seconds: 0.2 here is what the folder export test later reads back as a first
    // segment at 200 ms.
    ASSERT_EQ(run_tool({fx->model.string(), "--start", "0.2", "--end", "1.4"}), 0);
    fx->bad_model = fx->dir / "bad.bin";
    // An existing regular file, so the model lookup accepts it and the failure comes only at
    // loading.
    std::ofstream(fx->bad_model) << "not a model";
    const fs::path wav = fx->dir / "speech.wav";
    ASSERT_TRUE(run("espeak-ng -v pt-br -s 170 -w '" + wav.string() + "' 'Bom dia, cartório.'"));
    fx->opus = fx->dir / "note.opus";
    ASSERT_TRUE(run("ffmpeg -y -loglevel error -i '" + wav.string() + "' -c:a libopus -b:a 24k '" +
                    fx->opus.string() + "'"));
    fx->mp4 = fx->dir / "clip.mp4";
    ASSERT_TRUE(run("ffmpeg -y -loglevel error -f lavfi -i color=c=black:s=64x64:d=1 -i '" + wav.string() +
                    "' -shortest -c:v mpeg4 -c:a aac '" + fx->mp4.string() + "'"));
    // Has no audio stream. It also serves under an .m4a name, to provoke the same failure for an
    // audio item.
    fx->silent_video = fx->dir / "silent.mp4";
    ASSERT_TRUE(run("ffmpeg -y -loglevel error -f lavfi -i color=c=black:s=64x64:d=1 -c:v mpeg4 '" +
                    fx->silent_video.string() + "'"));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(fx->dir, ec);
    delete fx;
  }

  void SetUp() override {
    tmp_ = appdata_.dir() / "tmp";
    fs::create_directories(tmp_);
    // The folder is known only now, which is why the scoped variables sit in optionals and are
    // filled here instead of by member initialisers.
    tmpdir_.emplace("TMPDIR", tmp_.c_str());
    runtime_dir_.emplace("XDG_RUNTIME_DIR", nullptr);
    // The setting names an existing file, so the lookup succeeds whether or not a model lies
    // beside the program.
    state.settings.with([](Settings& s) { s.model_path = fx->model.string(); });
  }
  void TearDown() override {
    // The job's thread must be finished before the environment goes back, as it may still use the
    // temporary folder. The variables are then restored in the reverse order of their setting.
    runtime.wait_idle();
    runtime_dir_.reset();
    tmpdir_.reset();
  }

  // A folder export holding the named fixtures.
  fs::path folder_export(const std::vector<std::pair<std::string, fs::path>>& files) {
    const fs::path folder = appdata_.dir() / "export";
    for (const auto& [name, src] : files) {
      // A name may contain folders, as "audios/PTT-1.opus" does, so its parent is made before the
      // copy.
      fs::create_directories((folder / name).parent_path());
      fs::copy_file(src, folder / name, fs::copy_options::overwrite_existing);
    }
    // Needed when `files` is empty, since the loop then creates nothing.
    fs::create_directories(folder);
    return folder;
  }

  // The callback writes to a local that is read right after dispatch, so only commands that reply
  // within that call may be sent this way. The import test, whose reply comes later, runs
  // main_thread until it arrives.
  Reply command(std::string name) {
    Request req;
    req.name = std::move(name);
    req.args = json::Value(json::Object{});
    Reply reply;
    EXPECT_TRUE(dispatcher.dispatch(std::move(req), [&](Reply r) { reply = std::move(r); }));
    return reply;
  }
  JobControl flags() { return state.job->get(); }
  TranscriptMap transcripts() { return state.transcripts->get(); }
  json::Value payload(std::size_t i) { return json::parse(sink.events().at(i).second).value(); }

  // Declared first and so destroyed last: the temporary and export folders inside it outlive the
  // runtime and its threads.
  test::TempAppData appdata_;
  fs::path tmp_;
  std::optional<testsupport::ScopedVariable> tmpdir_, runtime_dir_;
  // Declared so that the job's thread ends before what it uses goes.
  AppState state;
  WaitingSink sink;
  test::QueueExecutor main_thread;
  Runtime runtime{main_thread};
  App app{state, sink, runtime};
  Dispatcher dispatcher{app, command_table()};
};

using testsupport::FakeDevices;

}  // namespace

// Eight messages go in and seven items come out: PTT-8, dated the 9th, falls outside a range that
// ends on the 5th, while the repeated PTT-1 counts twice. PTT-9 is in the chat but not in the
// folder, and AUD-1 has no audio in it.
TEST_F(TranscriptionJob, TranscribesFolderExportWithEventsInOrder) {
  const fs::path folder = folder_export({{"PTT-1.opus", fx->opus},
                                         {"VID-1.mp4", fx->mp4},
                                         {"VID-2.mp4", fx->silent_video},
                                         {"PTT-0.opus", fx->opus},
                                         {"AUD-1.m4a", fx->silent_video}});
  state.conversation.set(conversation({media("PTT-0.opus", MediaKind::voice_note),
                                       media("PTT-1.opus", MediaKind::voice_note),
                                       media("VID-1.mp4", MediaKind::video),
                                       media("VID-2.mp4", MediaKind::video),
                                       media("AUD-1.m4a", MediaKind::audio),
                                       media("PTT-9.opus", MediaKind::voice_note),
                                       media("PTT-1.opus", MediaKind::voice_note),
                                       media("PTT-8.opus", MediaKind::voice_note, 9)}));
  state.range.set(DateRange{std::nullopt, Date{std::chrono::year(2024), std::chrono::month(3), std::chrono::day(5)}});
  state.export_path.set(folder);
  const VoiceTranscript earlier{{{0, 10, "anterior"}}, std::nullopt, true};
  state.transcripts->with([&](TranscriptMap& m) {
    // One known transcript lies inside the period and one outside it; the job must skip the first
    // and leave the second alone.
    m["PTT-0.opus"] = earlier;
    m["fora-do-periodo.opus"] = earlier;
  });
  // Raised beforehand, so that the check after the reply proves the start lowers it.
  state.prepared->store(true);

  Reply r = command("preparar");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
  EXPECT_FALSE(state.prepared->load());
  ASSERT_TRUE(sink.wait_for("degravacao://done"));
  // "done" is sent from the job's thread while that thread is still alive, so the test also waits
  // for it to finish.
  runtime.wait_idle();

  auto map = transcripts();
  EXPECT_EQ(map.at("PTT-0.opus"), earlier);  // passed over, untouched
  ASSERT_EQ(map.count("PTT-1.opus"), 1u);
  EXPECT_EQ(transcript_text(map.at("PTT-1.opus")), kText);
  EXPECT_EQ(map.at("PTT-1.opus").segments.at(0).t0_ms, 200);
  EXPECT_EQ(map.at("PTT-1.opus").edited_text, std::nullopt);
  EXPECT_EQ(transcript_text(map.at("VID-1.mp4")), kText);
  // The marker is stored as an edited text without segments, so it reads like any other
  // transcript.
  EXPECT_EQ(map.at("VID-2.mp4"), (VoiceTranscript{{}, std::string("[vídeo sem áudio]"), false}));
  EXPECT_EQ(map.count("AUD-1.m4a"), 0u);  // the same failure of an audio file leaves nothing
  EXPECT_EQ(map.count("PTT-9.opus"), 0u);
  // PTT-0, the entry outside the period, PTT-1, VID-1 and VID-2 make five. The repeated PTT-1 adds
  // no second entry because the map is keyed by file name.
  EXPECT_EQ(map.size(), 5u);
  EXPECT_TRUE(state.prepared->load());
  EXPECT_EQ(flags(), JobControl{});

  // One "item" per item, progress only before the item it belongs to, and
  // "done" last with the whole map's size.
  auto events = sink.events();
  std::uint64_t items = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    auto p = payload(i);
    if (events[i].first == "degravacao://item") {
      ++items;
      EXPECT_EQ(p.find("done")->as_u64(), items);
      EXPECT_EQ(p.find("total")->as_u64(), 7u);
    } else if (events[i].first == "degravacao://progress") {
      // `index` counts from zero and `done` from one, so the index of the item in work equals the
      // number of "item" events sent before it.
      EXPECT_EQ(p.find("index")->as_u64(), items);
      const std::string kind = p.find("kind")->as_string();
      // Items 0, 5 and 6 send no progress: PTT-0 is known, PTT-9 is missing, and the second PTT-1
      // is known by then. That leaves 1 for the voice note, 2 and 3 for the videos and 4 for
      // AUD-1.
      EXPECT_EQ(kind, items == 1 ? "nota de voz" : items == 4 ? "áudio" : "trilha de vídeo") << items;
    } else {
      EXPECT_EQ(events[i].first, "degravacao://done");
      EXPECT_EQ(i, events.size() - 1);
      // Here `done` is the size of the transcript map, earlier entries included, and not the
      // number of items handled: 5 against a total of 7.
      EXPECT_EQ(sink.events()[i].second, R"({"done":5,"total":7})");
    }
  }
  EXPECT_EQ(items, 7u);

  // Everything known now: a second job passes every item over without
  // progress and answers the same.
  sink.clear();
  ASSERT_TRUE(command("preparar").ok);
  ASSERT_TRUE(sink.wait_for("degravacao://done"));
  auto again = sink.names();
  // AUD-1 and PTT-9 still have no transcript and are tried again, but neither gets far enough to
  // report progress.
  EXPECT_EQ(std::count(again.begin(), again.end(), "progress"), 0);
}

// The gate holds the worker in the model load, so the pause request is in place before the first
// item. Without it the job could be past one or both items before the test asked, and the event
// order would vary.
TEST_F(TranscriptionJob, PauseContinueAndCancel) {
  const fs::path folder = folder_export({{"PTT-1.opus", fx->opus}, {"PTT-2.opus", fx->opus}});
  state.conversation.set(
      conversation({media("PTT-1.opus", MediaKind::voice_note), media("PTT-2.opus", MediaKind::voice_note)}));
  state.export_path.set(folder);

  {
    LoadGate gate;
    ASSERT_TRUE(start_transcription(app, JobHooks{nullptr, gate.loader()}));
    // The four flags stand in the order running, pause_requested, paused, cancel_requested.
    EXPECT_EQ(flags(), (JobControl{true, false, false, false}));
    pause_transcription(state);
    EXPECT_EQ(flags(), (JobControl{true, true, false, false}));
    // A pause asked for but not yet taken: continuar starts nothing.
    EXPECT_EQ(command("continuar").body, "já está processando");
    EXPECT_EQ(command("preparar").body, "já está processando");
    gate.open();
    ASSERT_TRUE(sink.wait_for("degravacao://paused"));
    // The pause is taken before item 0, so nothing is done yet. A pause before the second item
    // would say 1.
    EXPECT_EQ(sink.events().back().second, R"({"done":0,"total":2})");
    EXPECT_EQ(flags(), (JobControl{true, false, true, false}));
    pause_transcription(state);  // already paused: nothing changes
    EXPECT_EQ(flags(), (JobControl{true, false, true, false}));
    // This clears `paused` at once, but the worker looks only every 150 ms, so "resumed" follows a
    // little later.
    EXPECT_EQ(command("continuar").body, "null");
    EXPECT_EQ(flags(), (JobControl{true, false, false, false}));
    ASSERT_TRUE(sink.wait_for("degravacao://done"));
    runtime.wait_idle();
  }
  auto names = sink.names();
  // At least paused, resumed, two items and done; the number of progress events in between is not
  // fixed.
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(names[0], "paused");
  EXPECT_EQ(names[1], "resumed");
  EXPECT_EQ(names.back(), "done");
  EXPECT_EQ(transcripts().size(), 2u);
  EXPECT_TRUE(state.prepared->load());

  // Cancel while paused: no "resumed", no more items, not prepared, and
  // the next preparar starts normally.
  state.transcripts->with([](TranscriptMap& m) { m.clear(); });
  // Without this the wait below would be met by the first run's "paused", and the cancel could
  // come too early.
  sink.clear();
  {
    LoadGate gate;
    ASSERT_TRUE(start_transcription(app, JobHooks{nullptr, gate.loader()}));
    pause_transcription(state);
    gate.open();
    ASSERT_TRUE(sink.wait_for("degravacao://paused"));
    EXPECT_EQ(command("cancelar").body, "null");
    ASSERT_TRUE(sink.wait_for("degravacao://done"));
    runtime.wait_idle();
  }
  // A cancelled job still ends with "done"; that it was cut short shows only in `prepared` staying
  // false.
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"paused", "done"}));
  EXPECT_EQ(sink.events().back().second, R"({"done":0,"total":2})");
  EXPECT_FALSE(state.prepared->load());
  // The end of the job clears three flags and leaves cancel_requested raised. It does no harm to
  // the next job, because a start resets all four.
  EXPECT_EQ(flags(), (JobControl{false, false, false, true}));

  sink.clear();
  ASSERT_EQ(command("preparar").body, "null");
  ASSERT_TRUE(sink.wait_for("degravacao://done"));
  runtime.wait_idle();
  EXPECT_EQ(transcripts().size(), 2u);
  EXPECT_TRUE(state.prepared->load());
  EXPECT_EQ(flags(), JobControl{});

  // Cancel with no job only sets the flag; a pause with no job does nothing.
  cancel_transcription(state);
  pause_transcription(state);
  EXPECT_EQ(flags(), (JobControl{false, false, false, true}));
}

// The zip keeps its media under a chat folder that the messages do not mention, and one message
// name climbs with "..". Both must be found, copied out for the time of their transcription and
// removed afterwards.
TEST_F(TranscriptionJob, ZippedExportCopiesAreDeletedAfterUse) {
  const fs::path zip = appdata_.dir() / "export.zip";
  // An unrelated entry that cannot be opened does not hide the others.
  write_zip(zip,
            {{"WhatsApp Chat/_chat.txt", fx->bad_model},
             {"WhatsApp Chat/privado.pdf", fx->bad_model},
             {"WhatsApp Chat/audios/PTT-1.opus", fx->opus},
             {"WhatsApp Chat/VID-1.mp4", fx->mp4}},
            "WhatsApp Chat/privado.pdf");
  // The ".." is dropped from the copy's place, which is VID-1.mp4 directly in the media folder,
  // while the transcript keeps the message's name unchanged as its key.
  state.conversation.set(conversation({media("audios/PTT-1.opus", MediaKind::voice_note),
                                       media("../VID-1.mp4", MediaKind::video),
                                       media("PTT-7.opus", MediaKind::voice_note)}));
  state.export_path.set(zip);
  const fs::path media_dir = private_temp_root().value() / kMediaTempFolder;
  // Where the copy of each item lies while it is transcribed.
  std::vector<bool> present;
  // Runs on the job's thread and fills `present` without a lock, so the test reads it only after
  // wait_idle.
  sink.on_event = [&](std::string_view name, const std::string&) {
    if (name != "degravacao://progress") return;
    present.push_back(fs::is_regular_file(media_dir / "audios" / "PTT-1.opus") ||
                      fs::is_regular_file(media_dir / "VID-1.mp4"));
  };
  ASSERT_TRUE(command("preparar").ok);
  ASSERT_TRUE(sink.wait_for("degravacao://done"));
  runtime.wait_idle();

  auto map = transcripts();
  EXPECT_EQ(transcript_text(map.at("audios/PTT-1.opus")), kText);
  EXPECT_EQ(transcript_text(map.at("../VID-1.mp4")), kText);
  EXPECT_EQ(map.size(), 2u);
  // all_of is true of an empty list, so without this check the next one could pass with no
  // progress seen.
  EXPECT_FALSE(present.empty());
  EXPECT_TRUE(std::all_of(present.begin(), present.end(), [](bool b) { return b; }));
  // The copies are gone, the folders stay.
  EXPECT_TRUE(fs::is_directory(media_dir / "audios"));
  EXPECT_TRUE(fs::is_empty(media_dir / "audios"));
  EXPECT_FALSE(fs::exists(media_dir / "VID-1.mp4"));
  // The private root must be open to its owner alone, with mode 0700.
  EXPECT_EQ(fs::status(media_dir.parent_path()).permissions(), fs::perms::owner_all);
}

// Of four notes, PTT-1 and PTT-3 fail to be copied, PTT-2 is transcribed and PTT-9 is not in the
// zip. A failed copy does not stop the job: it goes on to the last item and reports the failures
// at the end.
TEST_F(TranscriptionJob, AMediumThatCannotBeCopiedOutIsTheJobsError) {
  const fs::path zip = appdata_.dir() / "export.zip";
  write_zip(zip, {{"chat/PTT-1.opus", fx->opus}, {"chat/PTT-2.opus", fx->opus}, {"chat/PTT-3.opus", fx->opus}});
  state.conversation.set(conversation({media("PTT-1.opus", MediaKind::voice_note),
                                       media("PTT-2.opus", MediaKind::voice_note),
                                       media("PTT-9.opus", MediaKind::voice_note),
                                       media("PTT-3.opus", MediaKind::voice_note)}));
  state.export_path.set(zip);
  // The copies of two notes cannot be written (a full disk); the third is
  // transcribed, and the missing one is passed over as before.
  testsupport::FaultyFileSystem disk;
  disk.fail_write(testsupport::name_contains("PTT-1.opus"), ENOSPC);
  disk.fail_write(testsupport::name_contains("PTT-3.opus"), ENOSPC);
  // Put in place after the zip is written, so only the job meets the faults. It is declared after
  // `disk` and so goes first, which keeps the faulty system alive as long as it is in use.
  platform::ScopedFileSystem scoped(disk);
  ASSERT_TRUE(command("preparar").ok);
  ASSERT_TRUE(sink.wait_for("degravacao://erro"));
  runtime.wait_idle();

  std::vector<std::string> names = sink.names();
  std::erase(names, "progress");
  // Every item is counted, whether copied, missing or failed, and "erro" then stands in place of
  // "done".
  EXPECT_EQ(names, (std::vector<std::string>{"item", "item", "item", "item", "erro"}));
  // The count covers only the two failed copies, not the missing PTT-9, and the name given is the
  // first in item order.
  EXPECT_EQ(json::to_compact(payload(sink.events().size() - 1)),
            R"j({"message":"falha ao copiar 2 mídias para a pasta temporária; a primeira, PTT-1.opus: )j"
            R"j(No space left on device (os error 28)"})j");
  // PTT-2's transcript is kept although the job ends in error.
  EXPECT_EQ(transcripts().size(), 1u);
  EXPECT_FALSE(state.prepared->load());
  EXPECT_EQ(flags(), JobControl{});
  // Nothing of the failed copies is left behind.
  EXPECT_TRUE(fs::is_empty(private_temp_root().value() / kMediaTempFolder));
}

TEST_F(TranscriptionJob, AFolderAnotherUserMadeUnderTheOldNameChangesNothing) {
  if (!testsupport::can_be_another_user()) GTEST_SKIP() << "needs root to act as another user";
  // The shared temporary folder, open to all as the system's is, where
  // another user made the folder the program once used, open to all.
  fs::permissions(appdata_.dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // With the sticky bit, users can add entries to the folder but cannot remove or rename those of
  // others.
  fs::permissions(tmp_, fs::perms::all | fs::perms::sticky_bit);
  const fs::path old_name = tmp_ / ("lavrato-" + std::to_string(geteuid()));
  // Created under another identity, so the folder exists with open rights but does not belong to
  // the user running the job.
  const auto planted = testsupport::run_as_another_user([&] {
    std::error_code ec;
    fs::create_directories(old_name / kMediaTempFolder, ec);
    fs::permissions(old_name, fs::perms::all, ec);
    fs::permissions(old_name / kMediaTempFolder, fs::perms::all, ec);
    return ec ? 1 : 0;
  });
  ASSERT_EQ(planted, 0);

  const fs::path zip = appdata_.dir() / "export.zip";
  write_zip(zip, {{"chat/PTT-1.opus", fx->opus}, {"chat/PTT-2.opus", fx->opus}});
  state.conversation.set(conversation({media("PTT-1.opus", MediaKind::voice_note),
                                       media("PTT-2.opus", MediaKind::voice_note)}));
  state.export_path.set(zip);
  ASSERT_TRUE(command("preparar").ok);
  ASSERT_TRUE(sink.wait_for("degravacao://done"));
  runtime.wait_idle();
  EXPECT_EQ(sink.events().back().second, R"({"done":2,"total":2})");
  EXPECT_EQ(transcripts().size(), 2u);
  // Both notes were transcribed, yet no copy was left in the other user's folder.
  EXPECT_TRUE(fs::is_empty(old_name / kMediaTempFolder));
}

TEST_F(TranscriptionJob, ModelLoadFailureLeavesTheJobStartable) {
  const fs::path folder = folder_export({{"PTT-1.opus", fx->opus}});
  state.conversation.set(conversation({media("PTT-1.opus", MediaKind::voice_note)}));
  state.export_path.set(folder);
  state.settings.with([](Settings& s) { s.model_path = fx->bad_model.string(); });
  // Started again from within the error event itself: the flags must be
  // clear by the time the page hears of the failure.
  std::optional<Status> restart;
  sink.on_event = [&](std::string_view name, const std::string&) {
    // Called from inside the first job's error event, on that job's own thread. The start would be
    // refused if the flags were still set, and `!restart` keeps a later error from starting a
    // third job.
    if (name == "degravacao://erro" && !restart) {
      state.settings.with([](Settings& s) { s.model_path = fx->model.string(); });
      restart = start_transcription(app);
    }
  };
  cancel_transcription(state);  // a stale cancel is cleared by the start
  ASSERT_TRUE(command("preparar").ok);
  ASSERT_TRUE(sink.wait_for("degravacao://done"));
  runtime.wait_idle();
  ASSERT_TRUE(restart.has_value());
  EXPECT_TRUE(restart->ok()) << restart->error().text;
  auto events = sink.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].first, "degravacao://erro");
  EXPECT_EQ(events[0].second,
            R"({"message":"falha ao carregar o modelo: Failed to create a new whisper context."})");
  // Only the restarted job reaches "done"; the first one ends with its error event.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.first == "degravacao://done"; }), 1);
  EXPECT_EQ(transcripts().size(), 1u);
  EXPECT_EQ(flags(), JobControl{});
}

TEST_F(TranscriptionJob, StartErrorsInOrder) {
  EXPECT_EQ(command("preparar").body, "nenhuma conversa carregada");
  // A conversation without messages still counts as loaded, so the next missing thing is reported.
  state.conversation.set(conversation({}));
  // With no paused job, continuar takes the same path as preparar and gives the same errors.
  EXPECT_EQ(command("continuar").body, "origem da conversa não definida");
  state.export_path.set(appdata_.dir());
  state.settings.with([](Settings& s) { s.model_path = (fx->dir / "nao-existe.bin").string(); });
  EXPECT_EQ(command("preparar").body,
            "modelo de degravação não encontrado (coloque models/ggml-small.bin ao lado do app)");
  // A start refused by these early checks must not touch the job flags.
  EXPECT_EQ(flags(), JobControl{});
  state.settings.with([](Settings& s) { s.model_path = fx->model.string(); });
  // Set by hand with no worker behind it, so the refusal does not depend on the timing of a real
  // job.
  state.job->with([](JobControl& j) { j.running = true; });
  EXPECT_EQ(command("preparar").body, "já está processando");
  EXPECT_EQ(flags(), (JobControl{true, false, false, false}));
  // No worker exists to lower `running`, so the test has to, or the next start would be refused
  // too.
  state.job->set(JobControl{});

  // Nothing to transcribe: the model still loads, no item, done with 0.
  ASSERT_EQ(command("preparar").body, "null");
  ASSERT_TRUE(sink.wait_for("degravacao://done"));
  EXPECT_EQ(sink.events(), (std::vector<std::pair<std::string, std::string>>{
                               {"degravacao://done", R"({"done":0,"total":0})"}}));
  runtime.wait_idle();
  EXPECT_TRUE(state.prepared->load());

  // A single chat file as the export: every item passed over.
  sink.clear();
  const fs::path chat = appdata_.dir() / "_chat.txt";
  std::ofstream(chat) << "x";
  // The path is a file and not a folder, so the job looks for the medium as if in an archive.
  // Finding none is not an error: the item is counted and the job ends normally.
  state.export_path.set(chat);
  state.conversation.set(conversation({media("PTT-1.opus", MediaKind::voice_note)}));
  ASSERT_EQ(command("preparar").body, "null");
  ASSERT_TRUE(sink.wait_for("degravacao://done"));
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"item", "done"}));
  runtime.wait_idle();
}

// Calls the worker directly on the test's thread with fake devices. Its loader notes which mode
// was asked for and then fails, so each case ends in "erro" right after the decision under test
// and no real graphics device is needed.
TEST_F(TranscriptionJob, GpuFallbackRule) {
  const std::uint64_t MiB = 1 << 20;
  const std::uint64_t model_size = fs::file_size(fx->model);
  struct Case {
    const char* what;
    bool force_cpu;
    int cuda, vulkan;
    std::uint64_t memory;
    bool fallback_event, use_gpu, devices_asked;
  };
  // The limit for a cuda device is the model's size plus 700 MiB: exactly that much memory fits,
  // and one byte less falls back. With no device at all `use_gpu` stays true and no event is sent,
  // because the fallback applies only to a device that was found.
  const std::vector<Case> cases = {
      {"cpu only", false, 0, 0, 0, false, true, true},
      {"cuda fits", false, 1, 0, model_size + 700 * MiB, false, true, true},
      {"cuda too small", false, 1, 0, model_size + 700 * MiB - 1, true, false, true},
      {"vulkan too small", false, 0, 1, 100 * MiB, true, false, true},
      {"vulkan fits", false, 0, 1, 4096 * MiB, false, true, true},
      {"forced cpu", true, 1, 0, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDevices devices(c.cuda, c.vulkan, c.memory);
    // Stays empty if the loader is never called, which then fails the comparison whichever value
    // the case expects.
    std::optional<bool> gpu_asked;
    JobInput in;
    in.model_path = fx->model;
    in.force_cpu = c.force_cpu;
    in.job = state.job;
    in.transcripts = state.transcripts;
    in.prepared = state.prepared;
    in.events = &sink;
    in.hooks.devices = &devices;
    in.hooks.load_model = [&](const fs::path&, bool gpu) -> Result<engine::EngineContext, engine::EngineError> {
      gpu_asked = gpu;
      return fail(engine::EngineError{engine::EngineErrorKind::Load, ""});
    };
    sink.clear();
    // A start normally raises `running` before the worker begins; done by hand here, so the last
    // check shows the worker lowers it.
    state.job->set(JobControl{true, false, false, false});
    transcription_worker(std::move(in));
    EXPECT_EQ(gpu_asked, c.use_gpu);
    auto names = sink.names();
    const std::vector<std::string> expected =
        c.fallback_event ? std::vector<std::string>{"gpu-fallback", "erro"} : std::vector<std::string>{"erro"};
    EXPECT_EQ(names, expected);
    if (c.fallback_event) {
      EXPECT_EQ(sink.events()[0].second, "null");
    }
    // Forcing the CPU has to skip the device query altogether, not merely ignore its answer.
    EXPECT_EQ(devices.asked > 0, c.devices_asked);
    EXPECT_EQ(flags(), JobControl{});
  }
}

// An import begun before the job finishes reading only after the job has started. Installing chat
// B then would swap the conversation under the running job, so the import must be refused at that
// late point and leave chat A in place.
TEST_F(TranscriptionJob, AnImportStillReadingWhenAJobStartsIsRefusedAtItsInstall) {
  const fs::path folder = folder_export({{"PTT-1.opus", fx->opus}});
  const Conversation a = conversation({media("PTT-1.opus", MediaKind::voice_note)});
  state.conversation.set(a);
  state.export_path.set(folder);
  // Chat B's file is a pipe: its import waits in the read until the test
  // writes the chat, after its task has passed every early check.
  const fs::path b = appdata_.dir() / "b";
  fs::create_directories(b);
  const fs::path chat = b / "_chat.txt";
  ASSERT_EQ(mkfifo(chat.c_str(), 0600), 0);

  Request req;
  req.name = "analisar_export";
  req.args = json::parse("{\"path\":\"" + chat.string() + "\"}").value();
  std::optional<Reply> import_reply;
  ASSERT_TRUE(dispatcher.dispatch(std::move(req), [&](Reply r) { import_reply = std::move(r); }));
  int writer = -1;
  for (int i = 0; i < 2000 && writer < 0; ++i) {
    // A non-blocking open of a pipe for writing fails while nobody has it open for reading, so
    // success means the import has reached its read. The loop gives up after 2000 tries of 5 ms,
    // about ten seconds.
    writer = open(chat.c_str(), O_WRONLY | O_NONBLOCK);  // fails until the import opened it
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(writer, 0);

  // The job starts on A and waits at its first item.
  ASSERT_EQ(command("preparar").body, "null");
  pause_transcription(state);
  const std::string text = "12/03/2024 10:30 - Bruno: PTT-1.opus (arquivo anexado)\n";
  ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Closing the only writer gives the import its end of file; until then its read would go on
  // waiting.
  close(writer);
  // The reply is delivered through the main thread's queue, which nobody else runs in this test.
  main_thread.run_until([&] { return import_reply.has_value(); });

  EXPECT_FALSE(import_reply->ok);
  EXPECT_EQ(import_reply->body, "já está processando");
  EXPECT_EQ(state.conversation.get(), a);
  EXPECT_EQ(state.export_path.get(), folder);
  // A paused job waits until it is resumed or cancelled, so without this the wait in TearDown
  // might not end.
  cancel_transcription(state);
  ASSERT_TRUE(sink.wait_for("degravacao://done"));
}

// The job looks for an existing transcript before it takes an item and stores its own afterwards.
// This test places an edit between those two moments.
TEST_F(TranscriptionJob, TheClerksEditMadeWhileItsItemIsTranscribedStays) {
  const fs::path folder = folder_export({{"PTT-1.opus", fx->opus}, {"PTT-2.opus", fx->opus}});
  state.conversation.set(
      conversation({media("PTT-1.opus", MediaKind::voice_note), media("PTT-2.opus", MediaKind::voice_note)}));
  state.export_path.set(folder);
  // The clerk types a text for PTT-1 and marks it reviewed while the job
  // transcribes it.
  bool edited = false;
  // Runs on the job's thread in the middle of transcribing item 0, after the check for a known
  // transcript has passed. `edited` limits it to the first such event.
  sink.on_event = [&](std::string_view name, const std::string& payload) {
    if (edited || name != "degravacao://progress" || payload.find("\"index\":0,") == std::string::npos) return;
    edited = true;
    set_edited_text(state, "PTT-1.opus", "texto digitado");
    set_reviewed(state, "PTT-1.opus", true);
  };
  ASSERT_EQ(command("preparar").body, "null");
  ASSERT_TRUE(sink.wait_for("degravacao://done"));
  runtime.wait_idle();
  // Without this the test could not tell a kept edit from a hook that never fired.
  ASSERT_TRUE(edited);
  auto map = transcripts();
  // The segments are empty too: the job's result is dropped as a whole and not merged into the
  // clerk's entry.
  EXPECT_EQ(map.at("PTT-1.opus"), (VoiceTranscript{{}, std::string("texto digitado"), true}));
  EXPECT_EQ(transcript_text(map.at("PTT-2.opus")), kText);
  EXPECT_FALSE(map.at("PTT-2.opus").reviewed);
}

TEST_F(TranscriptionJob, AnUnknownLanguageIsPrepararsErrorAndStartsNothing) {
  const fs::path folder = folder_export({{"PTT-1.opus", fx->opus}});
  state.conversation.set(conversation({media("PTT-1.opus", MediaKind::voice_note)}));
  state.export_path.set(folder);
  for (const char* code : {"xx", "klingon"}) {
    state.settings.with([&](Settings& s) { s.idioma = code; });
    EXPECT_EQ(command("preparar").body, std::string("idioma de degravação desconhecido: ") + code);
    EXPECT_EQ(command("continuar").body, std::string("idioma de degravação desconhecido: ") + code);
  }
  EXPECT_EQ(flags(), JobControl{});
  // The code is checked before the flags are raised and the thread is started, so a refusal leaves
  // no event, transcript or flag behind.
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(transcripts().empty());
  EXPECT_FALSE(state.prepared->load());

  // A known code starts the job.
  state.settings.with([&](Settings& s) { s.idioma = "en"; });
  ASSERT_EQ(command("preparar").body, "null");
  ASSERT_TRUE(sink.wait_for("degravacao://done"));
  runtime.wait_idle();
  EXPECT_EQ(transcripts().size(), 1u);
}

// The end of the run: a paused job, a loose file being transcribed and a
// download waiting on its server all stop, and the runtime is idle when it
// returns, with each work's last event sent.
TEST_F(TranscriptionJob, TheEndOfTheRunStopsEveryBackgroundWork) {
  const fs::path folder = folder_export({{"PTT-1.opus", fx->opus}, {"PTT-2.opus", fx->opus}});
  state.conversation.set(
      conversation({media("PTT-1.opus", MediaKind::voice_note), media("PTT-2.opus", MediaKind::voice_note)}));
  state.export_path.set(folder);
  {
    // The gate may go once "paused" has been seen, as the model load that used it is over by then.
    LoadGate gate;
    ASSERT_TRUE(start_transcription(app, JobHooks{nullptr, gate.loader()}));
    pause_transcription(state);
    gate.open();
    ASSERT_TRUE(sink.wait_for("degravacao://paused"));
  }

  // A loose file whose transcription only ends when it is abandoned.
  add_loose_files(*state.avulsos, {fx->opus.string()});
  LooseHooks loose;
  loose.transcribe = [](const engine::EngineContext&, const fs::path&, const engine::TranscribeOptions&,
                        engine::ProgressCallback progress, engine::AbortFlag abort) -> Result<VoiceTranscript, engine::TranscribeError> {
    // Sent once so that the test can tell the transcription is under way; after that only the
    // raised abort flag ends the call.
    progress(1);
    while (!abort->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return fail(engine::TranscribeError{engine::EngineError{engine::EngineErrorKind::Inference, "aborted"}});
  };
  ASSERT_TRUE(start_loose_run(app, {0}, "pt", loose));
  ASSERT_TRUE(sink.wait_for("avulsos://progress"));

  // A download whose server sends nothing: it waits as long as it is let.
  struct SilentServer : HttpsClient {
    // Stands for a server that never answers: the call returns only when the receiver no longer
    // wants to go on.
    FetchEnd get(const std::string&, BodyReceiver& r) override {
      while (r.keep_going()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return FetchEnd::Stopped;
    }
  };
  auto job = std::make_shared<DownloadJob>();
  job->id = "medium";
  job->generation = bump_download_generation("medium");
  job->final_path = appdata_.dir() / "ggml-medium.bin";
  auto ctx = std::make_shared<DownloadContext>();
  ctx->events = &sink;
  ctx->new_client = [] { return std::make_unique<SilentServer>(); };
  // The lambda holds both shared pointers, so the job and its context live until the worker has
  // finished with them.
  runtime.background.start([job, ctx] { model_download_worker(*job, *ctx); });
  // By now all three works have reported themselves, so the end below meets each of them under
  // way.
  ASSERT_TRUE(sink.wait_for("modelo://conectando"));

  // The events are copied right after this returns, with no further wait, so each worker must have
  // sent its last event by then.
  end_background_work(app);
  const auto events = sink.events();
  for (const char* last : {"degravacao://done", "avulsos://done", "modelo://cancelado"})
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.first == last; })) << last;
  EXPECT_FALSE(state.job_running());
  // The job still reports "done" when stopped this way, but it must not count as prepared, just as
  // after a cancel.
  EXPECT_FALSE(state.prepared->load());
  EXPECT_EQ(transcripts().size(), 0u);
  const LooseQueueData q = state.avulsos->data.get();
  EXPECT_FALSE(q.running);
  // The abandoned file goes back to "ocioso" and is not marked as failed, although its
  // transcription returned an error.
  EXPECT_EQ(q.items.at(0).status, "ocioso");
}
