// The engine's parameter and error mapping, over a fake speech library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "engine/whisper_api.hpp"

namespace lav::engine {
namespace {

// text may be null, to play a library that answers no string. The times are in the library's
// hundredths of a second.
struct FakeSegment {
  const char* text;
  int64_t t0, t1;
};

// What the fake library saw and what it answers. One test at a time.
struct Fake {
  int whisper_log_sets = 0, ggml_log_sets = 0;
  // Written at each load: true if both loggers had been installed exactly once by then.
  bool logs_set_before_load = false;
  std::string loaded_path;
  whisper_context_params ctx_params{};
  bool init_fails = false;
  bool state_fails = false;
  whisper_sampling_strategy default_strategy{};
  bool full_called = false;
  // A copy that outlives the call, so its language and user data pointers dangle afterwards. Tests
  // may compare its plain values and callback addresses, but must not follow those pointers.
  whisper_full_params full_params{};
  // Copied as text during the call, because the engine's string is gone once transcribe_samples
  // returns.
  std::string language_seen;
  int n_samples_seen = 0;
  int full_result = 0;
  std::vector<int> progress_to_report;
  // When set, the fake raises this flag in the middle of the run, as another thread would.
  std::atomic<bool>* abort_to_raise = nullptr;
  bool abort_answer = false;
  std::vector<FakeSegment> segments;
  // Lets a test answer a negative count, which the size of segments cannot express.
  int n_segments_override = 0;
  bool use_override = false;
  int states_freed = 0;       // by the engine
  int states_freed_lib = 0;   // by the library itself (code -7)
  int contexts_freed = 0;
};

// The table holds plain function pointers, so its lambdas can capture nothing and reach the
// current test's Fake through this pointer.
Fake* g = nullptr;
// Made-up addresses that are compared and never dereferenced. They differ, so a wrong handle shows
// up in the checks.
whisper_context* const kCtx = reinterpret_cast<whisper_context*>(0x1000);
whisper_state* const kState = reinterpret_cast<whisper_state*>(0x2000);

// The once_flag makes WhisperApi neither copyable nor movable, so the table has to be returned as
// a temporary built directly in the caller's variable. Each table has a fresh flag, and its logs
// are therefore silenced anew.
WhisperApi make_api() {
  return WhisperApi{
      .whisper_log_set = [](ggml_log_callback cb, void*) { g->whisper_log_sets += cb != nullptr; },
      .ggml_log_set = [](ggml_log_callback cb, void*) { g->ggml_log_sets += cb != nullptr; },
      .init_from_file_with_params_no_state =
          [](const char* path, whisper_context_params p) -> whisper_context* {
        g->logs_set_before_load = g->whisper_log_sets == 1 && g->ggml_log_sets == 1;
        g->loaded_path = path;
        g->ctx_params = p;
        return g->init_fails ? nullptr : kCtx;
      },
      .init_state = [](whisper_context* c) -> whisper_state* {
        EXPECT_EQ(c, kCtx);
        return g->state_fails ? nullptr : kState;
      },
      .full_default_params =
          [](whisper_sampling_strategy s) {
            g->default_strategy = s;
            // Real defaults need no model, and they let the tests see which values the engine
            // leaves alone.
            whisper_full_params p = whisper_full_default_params(s);
            // Our layer must switch these off itself.
            p.translate = p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = true;
            // An impossible count, so a test that reads 6 knows the engine wrote it.
            p.n_threads = -1;
            return p;
          },
      .full_with_state = [](whisper_context* c, whisper_state* s, whisper_full_params p, const float*,
                            int n) -> int {
        EXPECT_EQ(c, kCtx);
        EXPECT_EQ(s, kState);
        g->full_called = true;
        g->full_params = p;
        g->language_seen = p.language ? p.language : "<null>";
        g->n_samples_seen = n;
        for (int v : g->progress_to_report) {
          if (p.progress_callback) p.progress_callback(c, s, v, p.progress_callback_user_data);
        }
        // Raised before the callback is polled: abort_answer is then true only if the engine's
        // callback reads the flag at that moment and not a value saved earlier.
        if (g->abort_to_raise) g->abort_to_raise->store(true);
        if (p.abort_callback) g->abort_answer = p.abort_callback(p.abort_callback_user_data);
        // Plays the library freeing the state itself on this code; the engine must then not call
        // free_state.
        if (g->full_result == -7) ++g->states_freed_lib;
        return g->full_result;
      },
      .full_n_segments_from_state = [](whisper_state*) -> int {
        return g->use_override ? g->n_segments_override : static_cast<int>(g->segments.size());
      },
      .full_get_segment_text_from_state = [](whisper_state*, int i) { return g->segments.at(i).text; },
      .full_get_segment_t0_from_state = [](whisper_state*, int i) { return g->segments.at(i).t0; },
      .full_get_segment_t1_from_state = [](whisper_state*, int i) { return g->segments.at(i).t1; },
      .lang_id = &whisper_lang_id,
      .free_state = [](whisper_state* s) {
        EXPECT_EQ(s, kState);
        ++g->states_freed;
      },
      .free = [](whisper_context* c) {
        EXPECT_EQ(c, kCtx);
        ++g->contexts_freed;
      },
      .logs_silenced = {},
  };
}

class FakeEngine : public ::testing::Test {
 protected:
  // Has to come before the first call through api, since nearly every fake function writes through
  // g. Building the table in the member initialiser does not touch it.
  void SetUp() override { g = &fake; }
  // Cleared so that no later test can reach the counters of a destroyed fixture.
  void TearDown() override { g = nullptr; }

  EngineContext load() {
    auto r = load_model(api, "/models/m.bin", false);
    EXPECT_TRUE(r.ok());
    return std::move(r).value();
  }
  // Loads a new context for each run and drops it on return, so contexts_freed grows with every
  // call. The counters in fake add up over several runs unless the test resets them.
  Result<std::vector<Segment>, EngineError> run(const TranscribeOptions& o, ProgressCallback progress = {},
                                                AbortFlag flag = nullptr, int threads = 6) {
    auto ctx = load();
    return transcribe_samples(ctx, samples, o, threads, std::move(progress), std::move(flag));
  }
  // The decoding state must be freed exactly once whatever the road.
  void expect_state_freed_once() const { EXPECT_EQ(fake.states_freed + fake.states_freed_lib, 1); }

  Fake fake;
  WhisperApi api = make_api();
  // A tenth of a second at 16 kHz. The fake looks at the count and never at the values.
  std::vector<float> samples = std::vector<float>(1600, 0.0f);
};

// Both loads go through the same table, so its once_flag keeps each logger count at 1 after the
// second load.
TEST_F(FakeEngine, LoadSetsContextParamsAndSilencesLogsOnce) {
  for (bool gpu : {true, false}) {
    auto r = load_model(api, "/models/ggml-small.bin", gpu);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(fake.loaded_path, "/models/ggml-small.bin");
    EXPECT_EQ(fake.ctx_params.use_gpu, gpu);
    EXPECT_FALSE(fake.ctx_params.flash_attn);
    EXPECT_EQ(fake.ctx_params.gpu_device, 0);
    EXPECT_FALSE(fake.ctx_params.dtw_token_timestamps);
    EXPECT_EQ(fake.ctx_params.dtw_aheads_preset, WHISPER_AHEADS_NONE);
    EXPECT_EQ(fake.ctx_params.dtw_n_top, -1);
    EXPECT_EQ(fake.ctx_params.dtw_aheads.n_heads, 0u);
    EXPECT_EQ(fake.ctx_params.dtw_mem_size, 134217728u);
  }
  EXPECT_TRUE(fake.logs_set_before_load);
  EXPECT_EQ(fake.whisper_log_sets, 1);
  EXPECT_EQ(fake.ggml_log_sets, 1);
}

TEST_F(FakeEngine, DecodingStatesAreCreatedOneAtATime) {
  // The library sets a process-wide logger while it creates a state, so two
  // transcriptions must never create theirs at once.
  static std::atomic<int> creating{0}, most{0};
  creating = 0;
  most = 0;
  // A separate table for the threads: the functions they call are replaced with ones that leave
  // the shared Fake alone, as its plain fields would be a data race.
  WhisperApi quiet = make_api();
  quiet.init_state = [](whisper_context*) -> whisper_state* {
    const int now = ++creating;
    // Raises most to now unless it is already as high. A failed exchange reloads seen, so the loop
    // ends as soon as another thread has stored an equal or larger value.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Keeps each creation open long enough for an unlocked one to overlap it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --creating;
    return kState;
  };
  quiet.full_default_params = &whisper_full_default_params;
  quiet.full_with_state = [](whisper_context*, whisper_state*, whisper_full_params, const float*, int) { return 0; };
  quiet.full_n_segments_from_state = [](whisper_state*) { return 0; };
  quiet.free_state = [](whisper_state*) {};
  auto ctx = load_model(quiet, "/models/m.bin", false);
  ASSERT_TRUE(ctx.ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // All four threads share one context, five runs each, which makes twenty state creations.
      for (int k = 0; k < 5; ++k) EXPECT_TRUE(transcribe_samples(*ctx, samples, {}, 1, {}, nullptr).ok());
    });
  for (auto& t : threads) t.join();
  // 1 also proves that the replaced init_state ran at all; 0 would mean it was never called.
  EXPECT_EQ(most.load(), 1);
}

TEST_F(FakeEngine, LoadFailureAndContextFreedOnceAfterLastHolder) {
  fake.init_fails = true;
  auto bad = load_model(api, "/x", true);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, EngineErrorKind::Load);
  EXPECT_EQ(bad.error().message(), "falha ao carregar o modelo: Failed to create a new whisper context.");
  // A failed load made no context, so there is nothing to free.
  EXPECT_EQ(fake.contexts_freed, 0);

  fake.init_fails = false;
  {
    auto ctx = load();
    {
      // The copy shares the model. Its end must free nothing, and the count reaches 1 only when
      // ctx goes as well.
      EngineContext copy = ctx;
      ASSERT_TRUE(transcribe_samples(copy, samples, {}, 2, {}, nullptr).ok());
    }
    EXPECT_EQ(fake.contexts_freed, 0);
  }
  EXPECT_EQ(fake.contexts_freed, 1);
}

TEST_F(FakeEngine, StrategyByEffort) {
  // A -1 in best_of or beam_size means that the field does not belong to the strategy and its
  // check is skipped.
  struct Case {
    Effort effort;
    whisper_sampling_strategy strategy;
    int best_of, beam_size;
  };
  // Reference for the beam cases: there the engine must leave greedy.best_of as the library set
  // it.
  const whisper_full_params beam_defaults = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  for (const Case& c : {Case{Effort::fast, WHISPER_SAMPLING_GREEDY, 1, -1},
                        Case{Effort::balanced, WHISPER_SAMPLING_BEAM_SEARCH, -1, 3},
                        Case{Effort::max, WHISPER_SAMPLING_BEAM_SEARCH, -1, 5}}) {
    SCOPED_TRACE(static_cast<int>(c.effort));
    ASSERT_TRUE(run({std::nullopt, c.effort}).ok());
    EXPECT_EQ(fake.default_strategy, c.strategy);
    EXPECT_EQ(fake.full_params.strategy, c.strategy);
    if (c.best_of > 0) {
      EXPECT_EQ(fake.full_params.greedy.best_of, c.best_of);
    }
    if (c.beam_size > 0) {
      EXPECT_EQ(fake.full_params.beam_search.beam_size, c.beam_size);
      EXPECT_EQ(fake.full_params.beam_search.patience, 0.0f);
      EXPECT_EQ(fake.full_params.greedy.best_of, beam_defaults.greedy.best_of);
    }
    // The library's defaults stay.
    EXPECT_TRUE(fake.full_params.no_context);
    EXPECT_TRUE(fake.full_params.suppress_blank);
    EXPECT_FLOAT_EQ(fake.full_params.temperature, 0.0f);
    EXPECT_FLOAT_EQ(fake.full_params.temperature_inc, 0.2f);
    EXPECT_FLOAT_EQ(fake.full_params.entropy_thold, 2.4f);
    EXPECT_FLOAT_EQ(fake.full_params.logprob_thold, -1.0f);
    EXPECT_FLOAT_EQ(fake.full_params.no_speech_thold, 0.6f);
  }
}

TEST_F(FakeEngine, CommonParametersAndLanguage) {
  struct Case {
    std::optional<std::string> language;
    std::string sent;
  };
  // A missing language is sent as "auto", while the empty string reaches the library unchanged.
  // "portuguese" passes because the library's lookup takes full names as well as codes.
  for (const Case& c : {Case{std::nullopt, "auto"}, Case{"auto", "auto"}, Case{"pt", "pt"}, Case{"", ""},
                        Case{"en", "en"}, Case{"portuguese", "portuguese"}}) {
    SCOPED_TRACE(c.sent);
    ASSERT_TRUE(run({c.language, Effort::balanced}, {}, nullptr, 6).ok());
    EXPECT_EQ(fake.language_seen, c.sent);
    EXPECT_EQ(fake.full_params.n_threads, 6);
    EXPECT_FALSE(fake.full_params.translate);
    EXPECT_FALSE(fake.full_params.print_special);
    EXPECT_FALSE(fake.full_params.print_progress);
    EXPECT_FALSE(fake.full_params.print_realtime);
    EXPECT_FALSE(fake.full_params.print_timestamps);
    EXPECT_EQ(fake.n_samples_seen, 1600);
  }
}

TEST_F(FakeEngine, UnknownLanguageFailsBeforeRunning) {
  // The lookup is exact: a leading space, a region suffix or a capital letter is enough to fail.
  // The last code is built with an explicit length, as a plain literal would end at its NUL and
  // become the valid "pt".
  for (const std::string& code : std::vector<std::string>{" pt", "pt-BR", "xx", "Auto", std::string("pt\0", 3)}) {
    SCOPED_TRACE(code);
    fake.full_called = false;
    fake.states_freed = 0;
    auto r = run({code, Effort::fast});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, EngineErrorKind::Inference);
    EXPECT_NE(r.error().message().find("Unknown language code"), std::string::npos);
    // rfind with position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(r.error().message().rfind("falha durante a inferência: ", 0), 0u);
    EXPECT_FALSE(fake.full_called);
    expect_state_freed_once();
  }
  auto r = run({"pt-BR", Effort::fast});
  EXPECT_EQ(r.error().detail, "Unknown language code: \"pt-BR\".");
}

TEST_F(FakeEngine, ProgressForwardedAndAbortOnlyWithFlag) {
  std::vector<int32_t> seen;
  fake.progress_to_report = {0, 37, 100};
  ASSERT_TRUE(run({}, [&](int32_t p) { seen.push_back(p); }).ok());
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 37, 100}));
  EXPECT_EQ(fake.full_params.abort_callback, nullptr);

  auto flag = std::make_shared<std::atomic<bool>>(false);
  fake.progress_to_report.clear();
  ASSERT_TRUE(run({}, {}, flag).ok());
  ASSERT_NE(fake.full_params.abort_callback, nullptr);
  EXPECT_FALSE(fake.abort_answer);
  // An empty callback must leave the pointer null, so that the library never calls an empty
  // function.
  EXPECT_EQ(fake.full_params.progress_callback, nullptr);

  // The flag is still false when the run starts and is raised inside it.
  fake.abort_to_raise = flag.get();
  fake.full_result = -6;  // what the library answers when the encoder is aborted
  auto r = run({}, {}, flag);
  EXPECT_TRUE(fake.abort_answer);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, EngineErrorKind::Inference);
}

TEST_F(FakeEngine, ResultCodesAndStateFreedOnce) {
  struct Case {
    int code;
    std::string detail;
  };
  for (const Case& c : {Case{7, "Failed to run the encoder."}, Case{8, "Failed to run the decoder."},
                        Case{-1, "Failed to calculate the spectrogram for some reason."},
                        Case{-6, "Generic whisper error. Varies depending on the function. Error code: -6"},
                        Case{-7, "Generic whisper error. Varies depending on the function. Error code: -7"},
                        Case{3, "Generic whisper error. Varies depending on the function. Error code: 3"}}) {
    SCOPED_TRACE(c.code);
    // Reset per case. For -7 the sum is 0 by the engine plus 1 by the library; for the other codes
    // it is 1 plus 0.
    fake.states_freed = fake.states_freed_lib = 0;
    fake.full_result = c.code;
    auto r = run({});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, EngineErrorKind::Inference);
    EXPECT_EQ(r.error().detail, c.detail);
    expect_state_freed_once();
  }
}

TEST_F(FakeEngine, EmptySamplesAndMissingState) {
  samples.clear();
  auto r = run({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "falha durante a inferência: Input sample buffer was empty.");
  // The empty buffer is caught after the state was created but before inference, so the state
  // still has to be freed.
  EXPECT_FALSE(fake.full_called);
  expect_state_freed_once();

  fake.state_fails = true;
  fake.states_freed = 0;
  samples.assign(100, 0.0f);
  auto s = run({});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "falha ao criar o estado de decodificação: Failed to create a new whisper context.");
  // Without a state no guard is made, and free_state must not be called with null.
  EXPECT_EQ(fake.states_freed, 0);
}

TEST_F(FakeEngine, SegmentsTimedTrimmedAndBlankDropped) {
  // The second text is all blanks and disappears with its times. The third is wrapped in a
  // no-break space (C2 A0) and an ideographic space (E3 80 80), so trimming must know more than
  // ASCII. Its literal is split because the f of "fim." would otherwise be read as another hex
  // digit of the escape before it.
  fake.segments = {{" Olá mundo ", 123, 456}, {" \t\n", 456, 500}, {"\xC2\xA0" "fim." "\xE3\x80\x80", 500, 700}};
  auto r = run({});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<Segment>{{1230, 4560, "Olá mundo"}, {5000, 7000, "fim."}}));
  expect_state_freed_once();

  fake.use_override = true;
  // A negative count must give an empty success, not an error.
  fake.n_segments_override = -1;
  auto none = run({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(FakeEngine, SegmentTextFaultsFailTheWholeFile) {
  struct Case {
    const char* text;
    std::string detail;
  };
  const std::string inv = "Invalid UTF-8 detected in a string from Whisper. Index: ";
  // Length covers the bytes that began well before the fault: C3 followed by 28 gives 1, E2 82
  // followed by 28 gives 2. The overlong E0 80, the surrogate ED A0 and F4 90, beyond the last
  // code point, each fail at their second byte and give 1. The last two texts end inside a
  // sequence, so no length is given. Index counts bytes, not letters: "olá " takes 5, as á is two
  // bytes long.
  for (const Case& c : {Case{nullptr, "Whisper returned a null pointer."},
                        Case{"\xFF", inv + "0, Length: 1."},
                        Case{"ok \xC3\x28", inv + "3, Length: 1."},
                        Case{"ok\xE2\x82\x28", inv + "2, Length: 2."},
                        Case{"a\xE0\x80\x80", inv + "1, Length: 1."},
                        Case{"x\xED\xA0\x80", inv + "1, Length: 1."},
                        Case{"\xF4\x90\x80\x80", inv + "0, Length: 1."},
                        Case{"ab\xE2\x82", inv + "2."},
                        Case{"olá \xF0\x9F\x98", inv + "5."}}) {
    SCOPED_TRACE(c.detail);
    fake.states_freed = 0;
    // The good first segment shows that nothing partial is returned once a later one is bad.
    fake.segments = {{" fine", 0, 10}, {c.text, 10, 20}};
    auto r = run({});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, EngineErrorKind::SegmentText);
    EXPECT_EQ(r.error().detail, c.detail);
    EXPECT_EQ(r.error().message(), "falha ao ler um segmento: " + c.detail);
    expect_state_freed_once();
  }
}

// The count depends on the machine running the test, so only its bounds can be checked.
TEST(EngineThreads, WorkerThreadCountWithinBounds) {
  const int n = worker_thread_count();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 8);
}

}  // namespace
}  // namespace lav::engine
