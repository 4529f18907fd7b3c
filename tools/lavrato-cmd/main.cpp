// Reads {"cmd": name, "args": {...}} lines from standard input, runs each
// through the dispatcher in order (waiting for its reply), and writes one
// line per reply ({"ok": value} or {"err": text}) and one per event as it is
// sent ({"event": name, "payload": value}). A line {"wait": name} waits for
// the next event of that name. At the end of input it waits until no
// background work runs, then exits 0.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "app/dispatcher.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "media/temp_folders.hpp"
#include "core/text.hpp"

namespace {

std::mutex out_mutex;

void print_line(const std::string& line) {
  std::lock_guard<std::mutex> l(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintSink : public lav::EventSink {
 public:
  void emit(std::string_view name, std::optional<std::string> payload) override {
    std::string line = "{\"event\":";
    lav::json::append_escaped(line, name);
    line += ",\"payload\":";
    line += payload ? *payload : "null";
    line += "}";
    print_line(line);
    {
      std::lock_guard<std::mutex> l(mutex_);
      ++sent_[std::string(name)];
    }
    cv_.notify_all();
  }

  // Waits until one more event of that name has been sent than earlier
  // waits for it consumed.
  void wait_for(const std::string& name) {
    std::unique_lock<std::mutex> l(mutex_);
    cv_.wait(l, [&] { return sent_[name] > waited_[name]; });
    ++waited_[name];
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::size_t> sent_, waited_;
};

std::string err_line(std::string_view text) {
  std::string line = "{\"err\":";
  lav::json::append_escaped(line, text);
  return line + "}";
}

}  // namespace

int main() {
  lav::TempFolderSession temp_folders;  // gone instances' temporary folders cleared at start, ours at the end
  lav::AppState state;
  state.settings.set(lav::load_settings());
  lav::QueueExecutor main_thread;
  lav::Runtime runtime(main_thread);
  PrintSink sink;
  lav::App app{state, sink, runtime};
  lav::Dispatcher dispatcher(app, lav::command_table());

  std::string line;
  while (std::getline(std::cin, line)) {
    if (lav::is_blank(line)) continue;
    auto parsed = lav::json::parse(line);
    // {"wait": event name}: a step of the script, not a command.
    if (parsed && parsed->is_object() && parsed->find_string("wait")) {
      sink.wait_for(*parsed->find_string("wait"));
      continue;
    }
    if (!parsed || !parsed->is_object() || !parsed->find("cmd") || !parsed->find("cmd")->is_string()) {
      print_line(err_line("pedido inválido: " + (parsed ? std::string("falta \"cmd\"") : parsed.error().message())));
      continue;
    }
    lav::Request req;
    req.name = parsed->find("cmd")->as_string();
    if (const auto* a = parsed->find("args")) req.args = *a;
    else req.args = lav::json::Value(lav::json::Object{});
    bool replied = false;
    lav::Reply reply;
    bool found = dispatcher.dispatch(std::move(req), [&](lav::Reply r) {
      reply = std::move(r);
      replied = true;
    });
    if (!found) {
      print_line(err_line(lav::command_not_found(parsed->find("cmd")->as_string())));
      continue;
    }
    main_thread.run_until([&] { return replied; });
    print_line(reply.ok ? "{\"ok\":" + reply.body + "}" : err_line(reply.body));
  }
  runtime.wait_idle();
  main_thread.drain();
  return 0;
}
