// The loopback media server, through real HTTP requests.
#include "shell/media_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "app/runtime.hpp"
#include "app/state.hpp"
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

}  // namespace
}  // namespace lav::shell
