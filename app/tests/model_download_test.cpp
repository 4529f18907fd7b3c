// The download worker against a local HTTPS server: events, attempts and
// pauses, integrity, redirects, time-outs, cancels, supersession, the final
// rename and the address order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "app/models.hpp"
#include "core/json.hpp"
#include "model_server.hpp"
#include "test_support.hpp"
#include "testsupport/faulty_file_system.hpp"
#include "testsupport/files.hpp"

namespace lav {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Events = std::vector<std::pair<std::string, std::string>>;

// For payloads whose numbers depend on how the network cut the blocks; fixed payloads are compared
// as text.
json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  LAV_CHECK(v.ok(), "event payloads are JSON");
  return std::move(v).value();
}

// Waits until the sink holds an event of that name (at most `limit`).
bool wait_for_event(test::RecordingSink& sink, const std::string& name, std::chrono::milliseconds limit = 20s) {
  // Polls a snapshot every 5 ms against a steady clock, so a missing event fails the test instead
  // of hanging it.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& e : sink.snapshot())
      if (e.first == name) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::vector<std::string> names(const Events& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.first);
  return out;
}

// Looks for the extension alone, so a leftover of any generation or model counts.
bool has_partials(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".part") return true;
  return false;
}

// Each test gets its own server, folder and event sink. The generation counters are shared by the
// whole process, which is why job_for asks for a number instead of assuming one.
class Download : public ::testing::Test {
 protected:
  test::LocalHttpsServer server;
  testsupport::TempDir dir{"lavrato-models"};
  test::RecordingSink sink;
  HttpsSettings settings;

  void SetUp() override {
    settings.ca_file = server.ca_file();
    // Keeps the case of a stalled server short: it runs into this limit once per attempt.
    settings.read_timeout = 1s;
  }

  // A job for the server's `path` + "/ggml-test.bin", with the expected size
  // and digest of `expected` bytes of the pattern unless given.
  DownloadJob job_for(const std::string& path, std::uint64_t expected, std::string id = "teste") {
    DownloadJob job;
    job.id = std::move(id);
    // Taking a new generation cancels an earlier job with the same id; the supersession test
    // relies on this.
    job.generation = bump_download_generation(job.id);
    job.url = server.url(path) + "/ggml-test.bin";
    job.final_path = dir / "ggml-test.bin";
    job.partial_path = partial_path_for(job.final_path, job.generation);
    job.expected_size = expected;
    // The digest belongs to `expected` bytes of the pattern, not to what `path` serves, so a path
    // of another length yields a mismatch.
    job.expected_sha256 = test::sha256_hex(test::served_bytes(expected));
    return job;
  }

  DownloadContext context(std::chrono::milliseconds pause_step = 1ms) {
    DownloadContext ctx;
    ctx.events = &sink;
    // The settings are copied into the closure, so later changes to the fixture do not reach this
    // context.
    ctx.new_client = [s = settings] { return make_https_client(s); };
    // With 1 ms steps a pause of 20 waits takes about 20 ms, which keeps tests with three attempts
    // quick.
    ctx.pause_step = pause_step;
    return ctx;
  }
};

TEST_F(Download, SuccessReportsProgressEveryFourMillionBytesAndEndsAtExactlyHundred) {
  // 9 million bytes pass the 4 million step twice; the remaining million gives no event of its
  // own, and the closing one at 100 makes three.
  const std::uint64_t size = 9'000'000;
  auto job = job_for("/bytes/" + std::to_string(size), size);
  EXPECT_EQ(job.partial_path.filename(), "ggml-test." + std::to_string(job.generation) + ".part");
  model_download_worker(job, context());

  auto events = sink.snapshot();
  ASSERT_EQ(names(events), (std::vector<std::string>{"modelo://conectando", "modelo://progress", "modelo://progress",
                                                     "modelo://progress", "modelo://done"}));
  EXPECT_EQ(events[0].second, R"({"id":"teste","tentativa":1})");
  std::uint64_t previous = 0;
  for (int i = 1; i <= 2; ++i) {
    auto p = parsed(events[i].second);
    const std::uint64_t got = p.find("baixados")->as_u64();
    EXPECT_GE(got - previous, kProgressStep);
    // An event goes out with the block that crosses the step, so it overshoots by less than one
    // read. The exact counts vary between runs, hence a range.
    EXPECT_LT(got - previous, kProgressStep + kDownloadReadSize);
    EXPECT_EQ(p.find("total")->as_u64(), size);
    EXPECT_DOUBLE_EQ(p.find("pct")->number_as_f64(), static_cast<double>(got) / static_cast<double>(size) * 100.0);
    previous = got;
  }
  // The last event is fully determined and compared as text, including the "100.0" with its
  // decimal.
  EXPECT_EQ(events[3].second, R"({"id":"teste","pct":100.0,"baixados":9000000,"total":9000000})");
  EXPECT_EQ(events[4].second, R"("teste")");
  EXPECT_EQ(test::sha256_hex(testsupport::read_whole(job.final_path)), job.expected_sha256);
  EXPECT_FALSE(has_partials(dir.path()));
}

// No progress event may appear, because a 404 never reaches the partial file. The exact list also
// proves that each failed attempt is announced once and that the error comes only after the third.
TEST_F(Download, NotFoundIsTriedThreeTimesWithThePauseBetween) {
  auto job = job_for("/status/404", 10);
  const auto start = std::chrono::steady_clock::now();
  model_download_worker(job, context(10ms));
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(sink.snapshot(), (Events{{"modelo://conectando", R"({"id":"teste","tentativa":1})"},
                                     {"modelo://conectando", R"({"id":"teste","tentativa":2})"},
                                     {"modelo://conectando", R"({"id":"teste","tentativa":3})"},
                                     {"modelo://erro", R"({"id":"teste","message":"conectar"})"}}));
  // Gives 400 ms as the lower bound; there is no pause after the third attempt.
  EXPECT_GE(took, 2 * 20 * 10ms);  // two pauses of 20 waits
  EXPECT_FALSE(fs::exists(job.final_path));
  EXPECT_FALSE(has_partials(dir.path()));
}

// Each row runs the whole worker with its own sink and a fresh generation. The code tells the two
// groups apart: "integridade" when the bytes are not the expected ones, "conectar" when no
// complete answer came.
TEST_F(Download, FailuresEndWithTheirCodeAndNothingLeftBehind) {
  struct Case {
    const char* what;
    std::string path;
    std::uint64_t expected;
    const char* digest;  // null: the right one
    const char* code;
  };
  // Well formed but not the digest of the served bytes. It is declared outside the table because
  // the row keeps only a pointer to its text.
  const std::string wrong(64, '0');
  const Case cases[] = {
      {"one byte short of the catalogue size", "/bytes/99999", 100000, nullptr, "integridade"},
      {"the right size, another digest", "/bytes/100000", 100000, wrong.c_str(), "integridade"},
      {"no expected digest", "/bytes/100000", 100000, "", "integridade"},
      {"more than the catalogue size", "/bytes/5000000", 100000, nullptr, "integridade"},
      {"a body that ends before its announced length", "/short/100000", 100000, nullptr, "conectar"},
      {"a server error", "/status/500", 100000, nullptr, "conectar"},
      {"six redirects", "/redirect/6/bytes/100000", 100000, nullptr, "conectar"},
      {"a server that stops sending", "/stall/1000000", 1000000, nullptr, "conectar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecordingSink local;
    auto job = job_for(c.path, c.expected);
    // An empty text is not null: it replaces the digest and so tests that a missing one is
    // refused.
    if (c.digest) job.expected_sha256 = c.digest;
    auto ctx = context();
    ctx.events = &local;
    model_download_worker(job, ctx);
    auto events = local.snapshot();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{
                                 "modelo://erro", std::string(R"({"id":"teste","message":")") + c.code + "\"}"}));
    int attempts = 0;
    for (const auto& e : events) {
      attempts += e.first == "modelo://conectando";
      if (e.first == "modelo://progress") {
        // The size can be right and the digest wrong, so 100 must not be announced before both
        // checks.
        EXPECT_NE(parsed(e.second).find("pct")->number_as_f64(), 100.0);
      }
    }
    EXPECT_EQ(attempts, 3);
    EXPECT_FALSE(fs::exists(job.final_path));
    EXPECT_FALSE(has_partials(dir.path()));
  }
}

// The upper edge of the redirect limit; six hops are a failing row in the table above.
TEST_F(Download, FiveRedirectsAreFollowed) {
  auto job = job_for("/redirect/5/bytes/70000", 70000);
  model_download_worker(job, context());
  EXPECT_EQ(sink.snapshot().back().first, "modelo://done");
  EXPECT_EQ(test::sha256_hex(testsupport::read_whole(job.final_path)), job.expected_sha256);
}

TEST_F(Download, ACancelDuringTheTransferStopsIt) {
  // 64 KiB every 20 ms: the transfer would take seconds.
  auto job = job_for("/slow/20000000/20", 20'000'000);
  std::thread worker([&] { model_download_worker(job, context()); });
  const auto end = std::chrono::steady_clock::now() + 10s;
  // Waits for bytes in the partial file, so that the cancel falls into the transfer and not before
  // the request.
  while (!(fs::exists(job.partial_path) && fs::file_size(job.partial_path) > 0) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(job.partial_path));
  // Raising the counter is the whole cancel; the worker notices it at its next block or progress
  // call.
  bump_download_generation(job.id);
  EXPECT_TRUE(wait_for_event(sink, "modelo://cancelado", 2s));
  worker.join();
  EXPECT_EQ(sink.snapshot().back(), (std::pair<std::string, std::string>{"modelo://cancelado", R"("teste")"}));
  EXPECT_FALSE(fs::exists(job.final_path));
  EXPECT_FALSE(has_partials(dir.path()));
}

TEST_F(Download, ACancelDuringThePauseEndsItWithoutAnotherAttempt) {
  auto job = job_for("/status/404", 10);
  // A cancel noticed only at the end of this pause would miss the limit of 1 s below: at 500 ms
  // about 1.5 s of it are left.
  std::thread worker([&] { model_download_worker(job, context(100ms)); });  // the real 2 s pause
  ASSERT_TRUE(wait_for_event(sink, "modelo://conectando"));
  std::this_thread::sleep_for(500ms);  // the 404 came long ago: we are in the pause
  bump_download_generation(job.id);
  EXPECT_TRUE(wait_for_event(sink, "modelo://cancelado", 1s));
  worker.join();
  // A single "conectando" shows that no second attempt began after the cancel.
  EXPECT_EQ(sink.snapshot(), (Events{{"modelo://conectando", R"({"id":"teste","tentativa":1})"},
                                     {"modelo://cancelado", R"("teste")"}}));
}

TEST_F(Download, ANewerDownloadOfTheSameIdSupersedesTheOlderWhileBothWrite) {
  const std::uint64_t size = 3'000'000;
  auto older = job_for("/slow/" + std::to_string(size) + "/10", size, "dupla");
  test::RecordingSink older_events, newer_events;
  auto older_ctx = context();
  older_ctx.events = &older_events;
  std::thread first([&] { model_download_worker(older, older_ctx); });
  // The second job starts only when the first is writing, so both partial files exist at the same
  // time.
  while (!(fs::exists(older.partial_path) && fs::file_size(older.partial_path) > 0))
    std::this_thread::sleep_for(5ms);

  auto newer = job_for("/slow/" + std::to_string(size) + "/5", size, "dupla");  // bumps: the older is superseded
  // The names differ by generation; with one shared name the two workers would write over each
  // other.
  ASSERT_NE(newer.partial_path, older.partial_path);
  auto newer_ctx = context();
  newer_ctx.events = &newer_events;
  std::thread second([&] { model_download_worker(newer, newer_ctx); });
  first.join();
  second.join();

  // The older worker ends as cancelled, not as failed, and its clean-up must not touch the newer
  // file, which the digest below confirms.
  EXPECT_EQ(older_events.snapshot().back().first, "modelo://cancelado");
  EXPECT_EQ(newer_events.snapshot().back().first, "modelo://done");
  EXPECT_EQ(test::sha256_hex(testsupport::read_whole(newer.final_path)), newer.expected_sha256);
  EXPECT_FALSE(has_partials(dir.path()));
}

TEST_F(Download, AFailedRenameIsAnErrorAndKeepsTheInstalledModel) {
  auto job = job_for("/bytes/50000", 50000);
  // Stands for a model that is already installed; its text must survive the failed replacement.
  testsupport::write_whole(job.final_path, "modelo antigo");
  testsupport::FaultyFileSystem faulty;
  // The download itself succeeds and only the last step fails, so the error comes from the worker
  // and not from an attempt.
  faulty.fail_rename(testsupport::name_contains(".part"), EIO);
  {
    // The faulty file system is in place for the worker alone.
    platform::ScopedFileSystem scoped(faulty);
    model_download_worker(job, context());
  }
  EXPECT_EQ(sink.snapshot().back(),
            (std::pair<std::string, std::string>{"modelo://erro", R"({"id":"teste","message":"arquivo"})"}));
  EXPECT_EQ(testsupport::read_whole(job.final_path), "modelo antigo");
  EXPECT_FALSE(has_partials(dir.path()));
}

TEST_F(Download, AFailedWriteOrFlushOfThePartialFileIsAnArquivoError) {
  const std::function<void(testsupport::FaultyFileSystem&)> faults[] = {
      [](auto& f) { f.fail_write_after(testsupport::name_contains(".part"), 100000); },
      [](auto& f) { f.fail_flush(testsupport::name_contains(".part")); },
  };
  for (const auto& fault : faults) {
    test::RecordingSink local;
    auto job = job_for("/bytes/300000", 300000);
    testsupport::FaultyFileSystem faulty;
    fault(faulty);
    auto ctx = context();
    ctx.events = &local;
    {
      platform::ScopedFileSystem scoped(faulty);
      model_download_worker(job, ctx);
    }
    // Shows that the fault was really met; without it the error could have come from elsewhere.
    EXPECT_GE(faulty.failures(), 1);
    EXPECT_EQ(local.snapshot().back(),
              (std::pair<std::string, std::string>{"modelo://erro", R"({"id":"teste","message":"arquivo"})"}));
    EXPECT_FALSE(fs::exists(job.final_path));
    EXPECT_FALSE(has_partials(dir.path()));
  }
}

TEST(DownloadAddressOrder, EveryHostOfTheChainIsResolvedIpv4First) {
  // [::1] answers 404 to everything on the same port: a client that tried
  // the IPv6 address the lookup gave first would fail.
  test::LocalHttpsServer server(/*ipv6_404=*/true);
  testsupport::TempDir dir{"lavrato-models"};
  const std::string port = std::to_string(server.port());
  std::mutex m;
  std::vector<std::string> asked;
  auto resolver = std::make_shared<Ipv4FirstResolver>(
      [&](const std::string& host_and_port) -> Result<std::vector<platform::SocketAddress>> {
        {
          std::lock_guard<std::mutex> l(m);
          asked.push_back(host_and_port);
        }
        auto v6 = platform::lookup_host("[::1]:" + port);
        auto v4 = platform::lookup_host("127.0.0.1:" + port);
        // The IPv6 address is put first on purpose: Ipv4FirstResolver has to reorder the list, or
        // the client would reach the listener that answers 404.
        std::vector<platform::SocketAddress> out = *v6;
        out.insert(out.end(), v4->begin(), v4->end());
        return out;
      });
  HttpsSettings settings;
  settings.ca_file = server.ca_file();
  settings.resolver = resolver;
  test::RecordingSink sink;
  DownloadJob job;
  job.id = "ordem";
  job.generation = bump_download_generation(job.id);
  // Neither name needs to exist in DNS, since the lookup above answers for any host. The path
  // sends the client on to the second name, which makes a chain of two hosts.
  job.url = "https://modelos.test:" + port + "/host/outro.test/bytes/1000/ggml-test.bin";
  job.final_path = dir / "ggml-test.bin";
  job.partial_path = partial_path_for(job.final_path, job.generation);
  job.expected_size = 1000;
  job.expected_sha256 = test::sha256_hex(test::served_bytes(1000));
  DownloadContext ctx;
  ctx.events = &sink;
  ctx.new_client = [&] { return make_https_client(settings); };
  model_download_worker(job, ctx);

  EXPECT_EQ(sink.snapshot().back().first, "modelo://done");
  // Each host is asked for once, in the order of the chain and with its port, so the redirect
  // target passes through the resolver too.
  EXPECT_EQ(asked, (std::vector<std::string>{"modelos.test:" + port, "outro.test:" + port}));
}

// The ids are used by no other test here, because the counters last as long as the process and the
// first bump must return 1.
TEST(DownloadGenerations, CountPerIdAndCancelOnlyRaisesTheCounter) {
  const std::uint64_t g = bump_download_generation("geracao-a");
  EXPECT_EQ(g, 1u);
  EXPECT_FALSE(download_cancelled("geracao-a", g));
  EXPECT_TRUE(download_cancelled("geracao-nunca", 1));
  // An id without an entry counts as generation 0, so 0 is the one number that is not cancelled
  // for it.
  EXPECT_FALSE(download_cancelled("geracao-nunca", 0));
  EXPECT_EQ(bump_download_generation("geracao-b"), 1u);
  EXPECT_EQ(bump_download_generation("geracao-a"), 2u);
  EXPECT_TRUE(download_cancelled("geracao-a", g));
}

TEST(HexEncode, TwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(hex_encode(""), "");
  // The length is given because the bytes end in a zero, which would otherwise close the string.
  // 0x0a checks the leading zero digit and 0xff a byte above 127.
  EXPECT_EQ(hex_encode(std::string("\x0a\xff\x00", 3)), "0aff00");
}

}  // namespace
}  // namespace lav
