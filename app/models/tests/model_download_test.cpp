// The download worker against a local HTTPS server: events, attempts and
// pauses, integrity, redirects, time-outs, cancels, supersession, the final
// rename and the address order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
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

json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  LAV_CHECK(v.ok(), "event payloads are JSON");
  return std::move(v).value();
}

// Waits until the sink holds an event of that name (at most `limit`).
bool wait_for_event(test::RecordingSink& sink, const std::string& name, std::chrono::milliseconds limit = 20s) {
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

std::vector<fs::path> partials(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".part") out.push_back(e.path());
  return out;
}

bool has_partials(const fs::path& dir) { return !partials(dir).empty(); }

// Waits until a partial file in `dir` holds at least `bytes` bytes.
bool wait_for_partials(const fs::path& dir, std::uintmax_t bytes = 1) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    for (const fs::path& p : partials(dir)) {
      std::error_code ec;
      if (fs::file_size(p, ec) >= bytes && !ec) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A job for `url` into `final_path`, of the current generation of `id`,
// expecting `expected` bytes of the server's pattern.
DownloadJob test_job(std::string id, std::string url, fs::path final_path, std::uint64_t expected) {
  DownloadJob job;
  job.id = std::move(id);
  job.generation = bump_download_generation(job.id);
  job.url = std::move(url);
  job.final_path = std::move(final_path);
  job.expected_size = expected;
  job.expected_sha256 = test::sha256_hex(test::served_bytes(expected));
  return job;
}

class Download : public ::testing::Test {
 protected:
  test::LocalHttpsServer server;
  testsupport::TempDir dir{"lavrato-models"};
  test::RecordingSink sink;
  HttpsSettings settings;

  void SetUp() override {
    settings.ca_file = server.ca_file();
    settings.read_timeout = 1s;
  }

  // A job for the server's `path` + "/ggml-test.bin", with the expected size
  // and digest of `expected` bytes of the pattern unless given.
  DownloadJob job_for(const std::string& path, std::uint64_t expected, std::string id = "teste") {
    return test_job(std::move(id), server.url(path) + "/ggml-test.bin", dir / "ggml-test.bin", expected);
  }

  DownloadContext context(std::chrono::milliseconds pause_step = 1ms) {
    DownloadContext ctx;
    ctx.events = &sink;
    ctx.new_client = [s = settings] { return make_https_client(s); };
    ctx.pause_step = pause_step;
    return ctx;
  }
};

TEST_F(Download, SuccessReportsProgressEveryFourMillionBytesAndEndsAtExactlyHundred) {
  const std::uint64_t size = 9'000'000;
  auto job = job_for("/bytes/" + std::to_string(size), size);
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
    EXPECT_LT(got - previous, kProgressStep + kDownloadReadSize);
    EXPECT_EQ(p.find("total")->as_u64(), size);
    EXPECT_DOUBLE_EQ(p.find("pct")->number_as_f64(), static_cast<double>(got) / static_cast<double>(size) * 100.0);
    previous = got;
  }
  EXPECT_EQ(events[3].second, R"({"id":"teste","pct":100.0,"baixados":9000000,"total":9000000})");
  EXPECT_EQ(events[4].second, R"("teste")");
  EXPECT_EQ(test::sha256_hex(testsupport::read_whole(job.final_path)), job.expected_sha256);
  EXPECT_FALSE(has_partials(dir.path()));
}

TEST_F(Download, NotFoundIsTriedThreeTimesWithThePauseBetween) {
  auto job = job_for("/status/404", 10);
  const auto start = std::chrono::steady_clock::now();
  model_download_worker(job, context(10ms));
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(sink.snapshot(), (Events{{"modelo://conectando", R"({"id":"teste","tentativa":1})"},
                                     {"modelo://conectando", R"({"id":"teste","tentativa":2})"},
                                     {"modelo://conectando", R"({"id":"teste","tentativa":3})"},
                                     {"modelo://erro", R"({"id":"teste","message":"conectar"})"}}));
  EXPECT_GE(took, 2 * 20 * 10ms);  // two pauses of 20 waits
  EXPECT_FALSE(fs::exists(job.final_path));
  EXPECT_FALSE(has_partials(dir.path()));
}

TEST_F(Download, FailuresEndWithTheirCodeAndNothingLeftBehind) {
  struct Case {
    const char* what;
    std::string path;
    std::uint64_t expected;
    const char* digest;  // null: the right one
    const char* code;
  };
  const std::string wrong(64, '0');
  const Case cases[] = {
      {"one byte short of the catalogue size", "/bytes/99999", 100000, nullptr, "integridade"},
      {"the right size, another digest", "/bytes/100000", 100000, wrong.c_str(), "integridade"},
      {"no expected digest", "/bytes/100000", 100000, "", "integridade"},
      {"more than the catalogue size", "/bytes/5000000", 100000, nullptr, "integridade"},
      {"a body that ends before its announced length", "/short/100000", 100000, nullptr, "conectar"},
      {"a server error", "/status/500", 100000, nullptr, "conectar"},
      {"six redirects", "/redirect/6/bytes/100000", 100000, nullptr, "conectar"},
      // An answer like any other: its body is no model.
      {"a redirect without a Location", "/status/302", 100000, nullptr, "integridade"},
      {"a server that stops sending", "/stall/1000000", 1000000, nullptr, "conectar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecordingSink local;
    auto job = job_for(c.path, c.expected);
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
        EXPECT_NE(parsed(e.second).find("pct")->number_as_f64(), 100.0);
      }
    }
    EXPECT_EQ(attempts, 3);
    EXPECT_FALSE(fs::exists(job.final_path));
    EXPECT_FALSE(has_partials(dir.path()));
  }
}

TEST_F(Download, FiveRedirectsAreFollowed) {
  auto job = job_for("/redirect/5/bytes/70000", 70000);
  model_download_worker(job, context());
  EXPECT_EQ(sink.snapshot().back().first, "modelo://done");
  EXPECT_EQ(test::sha256_hex(testsupport::read_whole(job.final_path)), job.expected_sha256);
}

// A redirect's body is never read: one that never ends holds nothing up.
TEST_F(Download, ARedirectWithAnEndlessBodyIsFollowedAtOnce) {
  auto job = job_for("/endless-redirect/redirect/1/bytes/70000", 70000);
  std::thread worker([&] { model_download_worker(job, context()); });
  const bool done = wait_for_event(sink, "modelo://done");
  if (!done) bump_download_generation(job.id);  // stop it reading
  worker.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(sink.snapshot().back().first, "modelo://done");
  EXPECT_EQ(test::sha256_hex(testsupport::read_whole(job.final_path)), job.expected_sha256);
}

TEST_F(Download, ACancelDuringTheTransferStopsIt) {
  // 64 KiB every 20 ms: the transfer would take seconds.
  auto job = job_for("/slow/20000000/20", 20'000'000);
  std::thread worker([&] { model_download_worker(job, context()); });
  EXPECT_TRUE(wait_for_partials(dir.path()));
  bump_download_generation(job.id);
  EXPECT_TRUE(wait_for_event(sink, "modelo://cancelado", 2s));
  worker.join();
  EXPECT_EQ(sink.snapshot().back(), (std::pair<std::string, std::string>{"modelo://cancelado", R"("teste")"}));
  EXPECT_FALSE(fs::exists(job.final_path));
  EXPECT_FALSE(has_partials(dir.path()));
}

// What a download holds open, its connection and its partial file, is
// close-on-exec: a program started meanwhile inherits neither. (The
// library's own wake-up pair, a local socket, is its business; started
// programs get none of it either.)
TEST_F(Download, ItsConnectionAndPartialFileAreCloseOnExec) {
  auto open_now = [] {
    std::set<int> fds;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(e.path().filename().string()));
    return fds;
  };
  auto network_or_file = [](int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return true;
    int domain = 0;
    socklen_t size = sizeof domain;
    return S_ISSOCK(st.st_mode) && ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 &&
           (domain == AF_INET || domain == AF_INET6);
  };
  const std::set<int> before = open_now();
  auto job = job_for("/slow/3000000/20", 3'000'000);
  std::thread worker([&] { model_download_worker(job, context()); });
  EXPECT_TRUE(wait_for_partials(dir.path()));
  std::vector<int> held, inherited;
  for (int fd : open_now()) {
    if (before.contains(fd) || !network_or_file(fd)) continue;
    held.push_back(fd);
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) inherited.push_back(fd);
  }
  bump_download_generation(job.id);
  worker.join();
  EXPECT_EQ(held.size(), 2u);  // the connection and the partial file
  EXPECT_EQ(inherited, std::vector<int>{});
}

TEST_F(Download, ACancelDuringThePauseEndsItWithoutAnotherAttempt) {
  auto job = job_for("/status/404", 10);
  std::thread worker([&] { model_download_worker(job, context(100ms)); });  // the real 2 s pause
  ASSERT_TRUE(wait_for_event(sink, "modelo://conectando"));
  std::this_thread::sleep_for(500ms);  // the 404 came long ago: we are in the pause
  bump_download_generation(job.id);
  EXPECT_TRUE(wait_for_event(sink, "modelo://cancelado", 1s));
  worker.join();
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
  EXPECT_TRUE(wait_for_partials(dir.path()));

  auto newer = job_for("/slow/" + std::to_string(size) + "/5", size, "dupla");  // bumps: the older is superseded
  auto newer_ctx = context();
  newer_ctx.events = &newer_events;
  std::thread second([&] { model_download_worker(newer, newer_ctx); });
  first.join();
  second.join();

  EXPECT_EQ(older_events.snapshot().back().first, "modelo://cancelado");
  EXPECT_EQ(newer_events.snapshot().back().first, "modelo://done");
  EXPECT_EQ(test::sha256_hex(testsupport::read_whole(newer.final_path)), newer.expected_sha256);
  EXPECT_FALSE(has_partials(dir.path()));
}

TEST_F(Download, AFailedRenameIsAnErrorAndKeepsTheInstalledModel) {
  auto job = job_for("/bytes/50000", 50000);
  testsupport::write_whole(job.final_path, "modelo antigo");
  testsupport::FaultyFileSystem faulty;
  faulty.fail_rename(testsupport::name_contains(".part"), EIO);
  {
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
    EXPECT_GE(faulty.failures(), 1);
    EXPECT_EQ(local.snapshot().back(),
              (std::pair<std::string, std::string>{"modelo://erro", R"({"id":"teste","message":"arquivo"})"}));
    EXPECT_FALSE(fs::exists(job.final_path));
    EXPECT_FALSE(has_partials(dir.path()));
  }
}

// The events of a download of 1,000 bytes from `url` with these settings.
Events download_through(const std::string& id, const std::string& url, const HttpsSettings& settings) {
  testsupport::TempDir dir{"lavrato-models"};
  test::RecordingSink sink;
  const DownloadJob job = test_job(id, url, dir / "ggml-test.bin", 1000);
  DownloadContext ctx;
  ctx.events = &sink;
  ctx.new_client = [&] { return make_https_client(settings); };
  ctx.pause_step = 1ms;
  model_download_worker(job, ctx);
  return sink.snapshot();
}

TEST(DownloadAddressOrder, EveryHostOfTheChainIsResolvedIpv4First) {
  // [::1] answers 404 to everything on the same port: a client that tried
  // the IPv6 address the lookup gave first would fail.
  test::LocalHttpsServer server(/*ipv6_404=*/true);
  const std::string port = std::to_string(server.port());
  std::mutex m;
  std::vector<std::string> asked;
  HttpsSettings settings;
  settings.ca_file = server.ca_file();
  settings.resolver = std::make_shared<Ipv4FirstResolver>(
      [&](const std::string& host_and_port) -> Result<std::vector<platform::SocketAddress>> {
        {
          std::lock_guard<std::mutex> l(m);
          asked.push_back(host_and_port);
        }
        auto v6 = platform::lookup_host("[::1]:" + port);
        auto v4 = platform::lookup_host("127.0.0.1:" + port);
        std::vector<platform::SocketAddress> out = *v6;
        out.insert(out.end(), v4->begin(), v4->end());
        return out;
      });
  auto events =
      download_through("ordem", "https://modelos.test:" + port + "/host/outro.test/bytes/1000/ggml-test.bin", settings);
  EXPECT_EQ(events.back().first, "modelo://done");
  EXPECT_EQ(asked, (std::vector<std::string>{"modelos.test:" + port, "outro.test:" + port}));
}

// The addresses are tried one after another in the resolver's order, each
// given its whole connect time-out: a second IPv4 address is reached after
// a first that never answers, before any IPv6 one.
TEST(DownloadAddressOrder, AnAddressThatNeverAnswersIsFollowedByTheNextInOrder) {
  test::LocalHttpsServer server(/*ipv6_404=*/true, /*stalled=*/"127.0.0.2");
  const std::string port = std::to_string(server.port());
  HttpsSettings settings;
  settings.ca_file = server.ca_file();
  settings.resolver = std::make_shared<Ipv4FirstResolver>(
      [&](const std::string&) -> Result<std::vector<platform::SocketAddress>> {
        std::vector<platform::SocketAddress> out;
        for (const char* a : {"[::1]:", "127.0.0.2:", "127.0.0.1:"}) out.push_back(platform::lookup_host(a + port)->at(0));
        return out;
      });
  settings.connect_timeout = 1500ms;
  EXPECT_EQ(download_through("ordem-lenta", "https://modelos.test:" + port + "/bytes/1000/ggml-test.bin", settings),
            (Events{{"modelo://conectando", R"({"id":"ordem-lenta","tentativa":1})"},
                    {"modelo://progress", R"({"id":"ordem-lenta","pct":100.0,"baixados":1000,"total":1000})"},
                    {"modelo://done", R"("ordem-lenta")"}}));
}

// Each download writes a file of its own, made new under a name no other
// writer holds and locked while it is open, so that neither a clean-up nor
// another download touches it.
TEST(PartialFiles, OneWriterEachNeverThroughALink) {
  testsupport::TempDir dir{"lavrato-models"};
  const fs::path final_path = dir / "ggml-medium.bin";
  auto first = create_partial_file(final_path);
  auto second = create_partial_file(final_path);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path, second->path);
  const std::string name = first->path.filename().string();
  ASSERT_EQ(name.size(), std::string("ggml-medium.").size() + 16 + std::string(".part").size()) << name;
  EXPECT_TRUE(name.starts_with("ggml-medium.") && name.ends_with(".part")) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 12), name.size() - 5) << name;
  auto& files = platform::file_system();
  auto other = files.open_read(nullptr, first->path, platform::Links::Refuse);
  ASSERT_TRUE(other);
  EXPECT_FALSE(*files.try_lock(*other));  // held by its writer

  // The clean-up takes what nobody holds, and only that model's partials.
  for (const char* left : {"ggml-medium.part", "ggml-medium.7.part", "ggml-medium.0a1b.part"})
    testsupport::write_whole(dir / left, "old");
  for (const char* kept : {"ggml-medium-x.part", "ggml-medium.xyz.part", "ggml-medium.bin"})
    testsupport::write_whole(dir / kept, "kept");
  remove_stale_partials(final_path);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"ggml-medium-x.part", "ggml-medium.bin", "ggml-medium.xyz.part",
                                       first->path.filename().string(), second->path.filename().string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// Two instances of the program download the same model at once: each writes
// its own file, and what either puts in place is the whole, checked model.
TEST(PartialFiles, TwoProcessesDownloadingOneModelEachInstallAWholeFile) {
  test::LocalHttpsServer server;
  testsupport::TempDir dir{"lavrato-models"};
  const std::uint64_t size = 3'000'000;
  auto context_for = [&](test::RecordingSink& sink) {
    DownloadContext ctx;
    ctx.events = &sink;
    HttpsSettings settings;
    settings.ca_file = server.ca_file();
    ctx.new_client = [settings] { return make_https_client(settings); };
    ctx.pause_step = 1ms;
    return ctx;
  };
  // The same generation in both, as two processes would each count it; the
  // second starts once the first is halfway and is slower, so the first
  // ends while the second still writes.
  const auto first_job = test_job("medium", server.url("/slow/" + std::to_string(size) + "/10") + "/ggml-medium.bin",
                                  dir / "ggml-medium.bin", size);
  auto second_job = first_job;
  second_job.url = server.url("/slow/" + std::to_string(size) + "/50") + "/ggml-medium.bin";

  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // The second instance: starts once the first is writing.
    ::close(go[1]);
    char c;
    if (::read(go[0], &c, 1) != 1) ::_exit(3);
    test::RecordingSink sink;
    model_download_worker(second_job, context_for(sink));
    auto events = sink.snapshot();
    ::_exit(!events.empty() && events.back().first == "modelo://done" ? 0 : 1);
  }
  ::close(go[0]);
  test::RecordingSink sink;
  std::thread first([&] { model_download_worker(first_job, context_for(sink)); });
  EXPECT_TRUE(wait_for_partials(dir.path(), size / 2));
  EXPECT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  first.join();
  // What the first announced is in place, whole.
  EXPECT_EQ(sink.snapshot().back().first, "modelo://done");
  EXPECT_EQ(test::sha256_hex(testsupport::read_whole(dir / "ggml-medium.bin")), first_job.expected_sha256);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(test::sha256_hex(testsupport::read_whole(dir / "ggml-medium.bin")), first_job.expected_sha256);
  EXPECT_FALSE(has_partials(dir.path()));
}

TEST(DownloadGenerations, CountPerIdAndCancelOnlyRaisesTheCounter) {
  const std::uint64_t g = bump_download_generation("geracao-a");
  EXPECT_EQ(g, 1u);
  EXPECT_FALSE(download_cancelled("geracao-a", g));
  EXPECT_TRUE(download_cancelled("geracao-nunca", 1));
  EXPECT_FALSE(download_cancelled("geracao-nunca", 0));
  EXPECT_EQ(bump_download_generation("geracao-b"), 1u);
  EXPECT_EQ(bump_download_generation("geracao-a"), 2u);
  EXPECT_TRUE(download_cancelled("geracao-a", g));
}

}  // namespace
}  // namespace lav
