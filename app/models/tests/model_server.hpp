#pragma once
// A local HTTPS server for the download tests (app/tests/data/model_server.py)
// with a certificate made for it at test time, and the bytes it serves.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/models.hpp"
#include "core/digest.hpp"
#include "testsupport/testsupport.hpp"

namespace lav::test {

// Byte i of every body the server sends is i % 251.
inline std::string served_bytes(std::uint64_t n) {
  std::string out(n, '\0');
  for (std::uint64_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

inline std::string sha256_hex(std::string_view bytes) { return Sha256::hex_of(bytes); }

class LocalHttpsServer {
 public:
  // With `ipv6_404`, [::1] on the same port answers 404 to everything; with
  // `stalled`, that loopback address at the same port takes connections
  // into a full queue and never answers.
  explicit LocalHttpsServer(bool ipv6_404 = false, const std::string& stalled = "") {
    const std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
    int made = testsupport::run_program(
        "/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                             "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                             "subjectAltName=IP:127.0.0.1,IP:::1,DNS:modelos.test,DNS:outro.test", "-batch"});
    if (made != 0) std::abort();
    ca_ = cert;
    const std::string out = (dir_ / "port.txt").string();
    std::vector<std::string> args = {"/usr/bin/python3", LAVRATO_SOURCE_DIR "/app/tests/data/model_server.py", cert,
                                     key};
    if (ipv6_404) args.push_back("--ipv6-404");
    if (!stalled.empty()) {
      args.push_back("--stalled");
      args.push_back(stalled);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::ifstream f(out);
      f >> port_;
    }
    if (port_ == 0) std::abort();
  }
  ~LocalHttpsServer() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  int port() const { return port_; }
  const std::string& ca_file() const { return ca_; }
  // "https://127.0.0.1:PORT" followed by `path`.
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  testsupport::TempDir dir_{"lavrato-https"};
  std::string ca_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace lav::test
