#pragma once
// A dispatcher with the real table and working state, without any window.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dispatcher.hpp"
#include "testsupport/testsupport.hpp"
#include "platform/environment.hpp"

namespace lav::test {

using lav::QueueExecutor;

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view name, std::optional<std::string> payload) override {
    std::lock_guard<std::mutex> l(mutex_);
    events.emplace_back(std::string(name), payload.value_or("null"));
  }
  std::vector<std::pair<std::string, std::string>> snapshot() {
    std::lock_guard<std::mutex> l(mutex_);
    return events;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events;
};

// A temporary folder as APPDATA for the test's lifetime.
class TempAppData {
 public:
  ~TempAppData() {
    // A test may have taken the owner's rights away; the folder must still go.
    std::error_code ec;
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all, ec);
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  testsupport::TempDir dir_{"lavrato-test"};
  testsupport::ScopedVariable appdata_{"APPDATA", dir_.path().c_str()};
};

struct Harness {
  // Declared so that the runtime's threads end before what they use goes.
  AppState state;
  RecordingSink sink;
  QueueExecutor main_thread;
  Runtime runtime{main_thread};
  App app{state, sink, runtime};
  Dispatcher dispatcher{app, command_table()};

  ~Harness() { runtime.wait_idle(); }

  // Sends a command and waits for its reply on this (main) thread.
  Reply call(std::string name, std::string_view args_json = "{}") {
    Request req;
    req.name = name;
    auto v = json::parse(args_json);
    LAV_CHECK(v.ok(), "test arguments must be JSON");
    req.args = std::move(v).value();
    bool done = false;
    Reply reply;
    bool found = dispatcher.dispatch(std::move(req), [&](Reply r) {
      reply = std::move(r);
      done = true;
    });
    if (!found) return Reply{false, command_not_found(name)};
    main_thread.run_until([&] { return done; });
    return reply;
  }
};

}  // namespace lav::test
