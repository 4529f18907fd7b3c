// The loopback media server, through real HTTP requests.
#include "shell/media_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "core/whatsapp.hpp"
#include "platform/tcp_client.hpp"
#include "testsupport/files.hpp"
#include "testsupport/testsupport.hpp"

namespace lav::shell {
namespace {

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

HttpAnswer parse_answer(const std::string& raw) {
  HttpAnswer a;
  const std::size_t end = raw.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos) << raw;
  if (end == std::string::npos) return a;
  a.body = raw.substr(end + 4);
  std::string_view head(raw.data(), end);
  const std::size_t line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  a.status = std::stoi(std::string(status_line.substr(status_line.find(' ') + 1, 3)));
  head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!head.empty()) {
    const std::size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    const std::size_t colon = line.find(':');
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    a.headers[name] = std::string(value);
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  }
  return a;
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_whole(dir_ / "PTT-1.opus", "0123456789");
    testsupport::write_whole(dir_ / "áudio 1.opus", "acentuado");
    auto started = MediaServer::start(state_, pool_);
    ASSERT_TRUE(started.ok()) << started.error().text;
    server_ = std::move(*started);
    host_ = "127.0.0.1:" + std::to_string(server_->port());
    const std::string address = server_->media_address("x");
    secret_path_ = address.substr(server_->origin().size(), address.size() - server_->origin().size() - 2);
  }

  HttpAnswer ask(const std::string& method, const std::string& target, const std::string& host,
                 const std::string& extra = "") {
    std::string req = method + " " + target + " HTTP/1.1\r\n";
    if (!host.empty()) req += "Host: " + host + "\r\n";
    req += extra + "Connection: close\r\n\r\n";
    auto raw = platform::tcp_exchange("127.0.0.1", server_->port(), req);
    EXPECT_TRUE(raw.ok()) << raw.error().text;
    return raw.ok() ? parse_answer(*raw) : HttpAnswer{};
  }
  HttpAnswer get(const std::string& name, const std::string& extra = "") {
    return ask("GET", secret_path_ + "/" + name, host_, extra);
  }

  testsupport::TempDir dir_;
  AppState state_;
  BlockingPool pool_;
  std::unique_ptr<MediaServer> server_;
  std::string host_;
  std::string secret_path_;  // "/" + the secret
};

TEST_F(MediaServerTest, AddressesNameTheLoopbackOriginAndSecret) {
  EXPECT_EQ(server_->origin(), "http://" + host_);
  EXPECT_NE(server_->port(), 0);
  const std::string address = server_->media_address("áudio 1 (b)+c/d.opus");
  ASSERT_EQ(secret_path_.size(), 33u);
  EXPECT_EQ(secret_path_.find_first_not_of("0123456789abcdef", 1), std::string::npos);
  EXPECT_EQ(address, server_->origin() + secret_path_ + "/%C3%A1udio%201%20(b)%2Bc%2Fd.opus");
  EXPECT_EQ(encode_uri_component("AZaz09-_.!~*'() ?#&=%"), "AZaz09-_.!~*'()%20%3F%23%26%3D%25");

  // A second launch has its own secret.
  auto other = MediaServer::start(state_, pool_);
  ASSERT_TRUE(other.ok());
  EXPECT_NE((*other)->media_address("x").substr((*other)->origin().size()), secret_path_ + "/x");
}

TEST_F(MediaServerTest, ServesTheMediaSchemeWithRangesAndHead) {
  // Without an export the handler answers, as it does for the scheme.
  HttpAnswer none = get("PTT-1.opus");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "origem nao definida");

  state_.export_path.set(dir_.path());
  HttpAnswer whole = get("PTT-1.opus");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.headers["content-type"], "audio/ogg");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  EXPECT_EQ(whole.headers["content-length"], "10");
  EXPECT_EQ(whole.headers["cache-control"], "no-store");

  HttpAnswer part = get("PTT-1.opus", "Range: bytes=2-5\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "2345");
  EXPECT_EQ(part.headers["content-range"], "bytes 2-5/10");
  EXPECT_EQ(part.headers["content-length"], "4");

  HttpAnswer tail = get("PTT-1.opus", "Range: bytes=-3\r\n");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, "789");

  HttpAnswer head = ask("HEAD", secret_path_ + "/PTT-1.opus", host_, "Range: bytes=0-\r\n");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.headers["content-length"], "10");
  EXPECT_EQ(head.headers["content-range"], "bytes 0-9/10");

  HttpAnswer beyond = get("PTT-1.opus", "Range: bytes=10-\r\n");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.headers["content-range"], "bytes */10");
  EXPECT_EQ(beyond.body, "");

  // The address of a name with blanks and accents reaches that file.
  const std::string address = server_->media_address("áudio 1.opus");
  HttpAnswer accented = ask("GET", address.substr(server_->origin().size()), host_);
  EXPECT_EQ(accented.status, 200);
  EXPECT_EQ(accented.body, "acentuado");

  HttpAnswer missing = get("nada.opus");
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.body.empty());

  // Another origin's page gets no CORS grant.
  HttpAnswer cross = get("PTT-1.opus", "Origin: http://example.com\r\n");
  EXPECT_EQ(cross.status, 200);
  for (const auto& [name, value] : cross.headers) EXPECT_FALSE(name.starts_with("access-control-")) << name;
}

TEST_F(MediaServerTest, OtherMethodsAre405) {
  state_.export_path.set(dir_.path());
  for (const std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    HttpAnswer a = ask(method, secret_path_ + "/PTT-1.opus", host_,
                       "Origin: http://example.com\r\nAccess-Control-Request-Method: GET\r\nContent-Length: 0\r\n");
    EXPECT_EQ(a.status, 405) << method;
    EXPECT_EQ(a.body, "") << method;
    for (const auto& [name, value] : a.headers) EXPECT_FALSE(name.starts_with("access-control-")) << name;
  }
}

// A wrong secret or Host is answered 404 with an empty body before the
// handler is reached: without an export the handler itself would answer
// "origem nao definida", and to POST it would answer 405.
TEST_F(MediaServerTest, WrongSecretOrHostIs404WithoutTheHandler) {
  std::string wrong = secret_path_;
  wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
  const std::string secret = secret_path_.substr(1);
  const std::vector<std::pair<std::string, std::string>> targets = {
      {"wrong secret", wrong + "/PTT-1.opus"},
      {"no secret", "/PTT-1.opus"},
      {"secret cut short", secret_path_.substr(0, 32) + "/PTT-1.opus"},
      {"secret run on", secret_path_ + "0/PTT-1.opus"},
      {"secret later in the path", "/x" + secret_path_ + "/PTT-1.opus"},
      {"secret upper case", "/" + std::string(secret.size(), 'A') + "/PTT-1.opus"},
      {"other host in the target", "http://evil.example" + secret_path_ + "/PTT-1.opus"},
  };
  for (const std::string method : {"GET", "HEAD", "POST"}) {
    for (const auto& [what, target] : targets) {
      HttpAnswer a = ask(method, target, host_, "Content-Length: 0\r\n");
      EXPECT_EQ(a.status, 404) << method << " " << what;
      EXPECT_EQ(a.body, "") << method << " " << what;
    }
    for (const std::string& host : {"localhost:" + std::to_string(server_->port()), std::string("127.0.0.1"),
                                   "127.0.0.1:" + std::to_string(server_->port() + 1), std::string("evil.example"),
                                   std::string("lavrato-audio.localhost")}) {
      HttpAnswer a = ask(method, secret_path_ + "/PTT-1.opus", host, "Content-Length: 0\r\n");
      EXPECT_EQ(a.status, 404) << method << " Host " << host;
      EXPECT_EQ(a.body, "") << method << " Host " << host;
    }
    HttpAnswer twice = ask(method, secret_path_ + "/PTT-1.opus", host_, "Host: evil.example\r\nContent-Length: 0\r\n");
    EXPECT_NE(twice.status, 200) << method << " two Hosts";
    EXPECT_EQ(twice.body, "") << method << " two Hosts";
  }
  // The right secret and Host do reach the handler.
  EXPECT_EQ(get("PTT-1.opus").body, "origem nao definida");
}

// Bound to 127.0.0.1 alone: another loopback address of this machine finds
// nothing listening at the port.
TEST_F(MediaServerTest, ListensOn127001Only) {
  auto other = platform::tcp_exchange("127.0.0.2", server_->port(),
                                      "GET / HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n");
  EXPECT_FALSE(other.ok());
}

// The server may end while answers are still on the pool: they are dropped.
TEST_F(MediaServerTest, EndsWhileRequestsAreInFlight) {
  state_.export_path.set(dir_.path());
  const std::uint16_t port = server_->port();
  const std::string req = "GET " + secret_path_ + "/PTT-1.opus HTTP/1.1\r\nHost: " + host_ +
                          "\r\nRange: bytes=1-2\r\nConnection: close\r\n\r\n";
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        auto raw = platform::tcp_exchange("127.0.0.1", port, req);
        if (raw.ok() && raw->find("\r\n\r\n12") != std::string::npos) answered.fetch_add(1);
      }
    });
  }
  while (answered.load() < 20) std::this_thread::yield();
  server_.reset();
  for (std::thread& t : clients) t.join();
  EXPECT_FALSE(platform::tcp_exchange("127.0.0.1", port, req).ok());
}

using namespace std::chrono_literals;

// The descriptors this process holds; all it may, when none is left to
// count them with.
std::size_t open_descriptors() {
  std::error_code ec;
  std::filesystem::directory_iterator listing("/proc/self/fd", ec);
  if (ec) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(std::distance(listing, {}));
}

// Waits until the count of our descriptors has not moved for a while.
std::size_t settled_descriptors() {
  std::size_t last = open_descriptors();
  for (int still = 0, i = 0; still < 5 && i < 100; ++i) {
    std::this_thread::sleep_for(100ms);
    const std::size_t now = open_descriptors();
    still = now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

// The soft limit on open files for a scope.
class ScopedFileLimit {
 public:
  explicit ScopedFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit l = saved_;
    l.rlim_cur = std::min(soft, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &l);
  }
  ~ScopedFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  ScopedFileLimit(const ScopedFileLimit&) = delete;
  ScopedFileLimit& operator=(const ScopedFileLimit&) = delete;

 private:
  struct rlimit saved_{};
};

// Another process (shell/tests/data/hold_connections.py) that, once told,
// opens `count` connections to the port, each with an unfinished request,
// and holds them until told to let them go.
class HeldConnections {
 public:
  HeldConnections(std::uint16_t port, int count) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> args = {"/usr/bin/python3", LAVRATO_SOURCE_DIR "/shell/tests/data/hold_connections.py",
                                      std::to_string(port), std::to_string(count)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_child_ = to_child[1];
    from_child_ = from_child[0];
  }
  ~HeldConnections() {
    release();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(from_child_);
  }
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;

  // Opens and holds them; answers "held N" once they are held.
  std::string hold() {
    if (::write(to_child_, "\n", 1) != 1) return {};
    return read_line();
  }
  // Closes them all; answers "closed" once they are closed.
  std::string release() {
    if (to_child_ < 0) return {};
    ::close(to_child_);
    to_child_ = -1;
    return read_line();
  }

 private:
  std::string read_line() {
    std::string line;
    char c;
    while (::read(from_child_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  pid_t pid_ = 0;
  int to_child_ = -1, from_child_ = -1;
};

// The server and the program's commands in one process, as the window has
// them.
class MediaServerBoundsTest : public ::testing::Test {
 protected:
  void start(MediaServerLimits limits = {}) {
    testsupport::write_whole(dir_ / "PTT-1.opus", "0123456789");
    state_.export_path.set(dir_.path());
    auto started = MediaServer::start(state_, runtime_.blocking, limits);
    ASSERT_TRUE(started.ok()) << started.error().text;
    server_ = std::move(*started);
    const std::string address = server_->media_address("PTT-1.opus");
    request_ = "GET " + address.substr(server_->origin().size()) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
               std::to_string(server_->port()) + "\r\nConnection: close\r\n\r\n";
  }

  // A media request, answered within a few seconds or failed.
  Result<std::string> ask() { return platform::tcp_exchange("127.0.0.1", server_->port(), request_, 5s); }

  Reply call(std::string name, std::string_view args_json) {
    Request req;
    req.name = std::move(name);
    req.args = json::parse(args_json).value();
    bool done = false;
    Reply reply;
    dispatcher_.dispatch(std::move(req), [&](Reply r) {
      reply = std::move(r);
      done = true;
    });
    main_thread_.run_until([&] { return done; });
    return reply;
  }

  testsupport::TempDir dir_{"lavrato-media-bounds"};
  AppState state_;
  struct NoEvents : EventSink {
    void emit(std::string_view, std::optional<std::string>) override {}
  } events_;
  QueueExecutor main_thread_;
  Runtime runtime_{main_thread_};
  App app_{state_, events_, runtime_};
  Dispatcher dispatcher_{app_, command_table()};
  std::unique_ptr<MediaServer> server_;
  std::string request_;

  ~MediaServerBoundsTest() override {
    server_.reset();
    runtime_.wait_idle();
  }
};

// Another user floods the port with requests that never end: the program
// keeps its descriptors for its own work (a save still writes), and once
// the flood ends the server answers at once.
TEST_F(MediaServerBoundsTest, AFloodOfUnfinishedRequestsHoldsNeitherTheProgramNorTheServer) {
  ScopedFileLimit limit(1024);  // what a program usually starts with
  start();
  state_.conversation.set(
      parse_whatsapp("10/03/2024 09:00 - Ana: oi\n10/03/2024 09:01 - Ana: PTT-1.opus (arquivo anexado)\n").value());
  ASSERT_TRUE(ask().ok());
  const std::size_t before = settled_descriptors();
  {
    HeldConnections flood(server_->port(), 1100);
    const std::string held = flood.hold();
    ASSERT_TRUE(held.starts_with("held")) << held;
    EXPECT_LE(settled_descriptors(), before + MediaServerLimits{}.max_connections + 4);
    for (int i = 0; i < 3; ++i) {
      const std::string path = (dir_ / ("conferencia-" + std::to_string(i) + ".lavrato")).string();
      Reply saved = call("salvar_projeto", "{\"path\":\"" + path + "\"}");
      EXPECT_TRUE(saved.ok) << saved.body;
    }
    EXPECT_EQ(flood.release(), "closed");
  }
  auto answer = ask();
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;
  EXPECT_TRUE(answer->ends_with("\r\n\r\n0123456789")) << *answer;
}

// A moment without descriptors fails an accept; the server accepts again
// once there are descriptors to be had.
TEST_F(MediaServerBoundsTest, AcceptingGoesOnAfterRunningOutOfDescriptors) {
  start();
  ASSERT_TRUE(ask().ok());
  {
    HeldConnections flood(server_->port(), 20);
    {
      // Room for a few connections more, not for all of them.
      ScopedFileLimit scarce(settled_descriptors() + 3);
      const std::string held = flood.hold();
      EXPECT_TRUE(held.starts_with("held")) << held;
    }
    EXPECT_EQ(flood.release(), "closed");
  }
  auto answer = ask();
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;
}

// A connection that sends no whole request head within the deadline, new
// or kept alive after an answer, is cut; one that does is served.
TEST_F(MediaServerBoundsTest, ConnectionsWithoutAWholeRequestHeadAreCut) {
  start({.max_connections = 32, .head_deadline = 300ms});
  const std::string port = std::to_string(server_->port());
  auto unfinished = platform::tcp_exchange("127.0.0.1", server_->port(), "GET / HTTP/1.1\r\nHost: 127.0", 5s);
  ASSERT_TRUE(unfinished.ok()) << unfinished.error().text;
  EXPECT_EQ(*unfinished, "");
  auto silent = platform::tcp_exchange("127.0.0.1", server_->port(), "", 5s);
  ASSERT_TRUE(silent.ok()) << silent.error().text;
  EXPECT_EQ(*silent, "");
  // Kept alive after its answer, then idle.
  std::string kept = request_;
  kept.replace(kept.find("Connection: close\r\n"), 19, "");
  auto idle = platform::tcp_exchange("127.0.0.1", server_->port(), kept, 5s);
  ASSERT_TRUE(idle.ok()) << idle.error().text;
  EXPECT_TRUE(idle->ends_with("\r\n\r\n0123456789")) << *idle;
}

}  // namespace
}  // namespace lav::shell
