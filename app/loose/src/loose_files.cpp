// The loose-file queue and its worker.
#include "app/loose_files.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/backend.hpp"
#include "app/runtime.hpp"
#include "core/conversation.hpp"
#include "core/text.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"

namespace lav {

namespace fs = std::filesystem;

// Keeps a list of media files and moves them from "ocioso" through "fila" and "degravando" to
// "pronto", "erro" or back to "ocioso". Commands change the list under the queue's lock;
// start_loose_run sets running and starts loose_file_worker, which loads the model once and takes
// queued items until it clears running. Both sides share LooseQueueData and the abort flag, which
// a cancel or a removal raises to interrupt the current item. Model loading and inference run with
// the lock released, so the worker finds its item again by id afterwards.
std::shared_ptr<LooseFileQueue> new_loose_file_queue() { return std::make_shared<LooseFileQueue>(); }

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The pointer holds only while the caller keeps the lock and leaves the list alone, since adding
// or erasing can move the items. Null when no item has the id.
LooseFile* find_item(LooseQueueData& q, std::uint64_t id) {
  for (LooseFile& f : q.items)
    if (f.id == id) return &f;
  return nullptr;
}

engine::Effort effort_of(const std::string& setting) {
  if (setting == "fast") return engine::Effort::fast;
  if (setting == "max") return engine::Effort::max;
  // An unknown or empty setting falls back to balanced.
  return engine::Effort::balanced;
}

// Whether the GPU may be used, sending "avulsos://gpu-fallback" when a GPU
// is present but the model does not fit in it.
bool decide_gpu(const LooseWorkerInput& in) {
  // A forced CPU ends the choice before the devices are probed, and sends no event.
  if (in.force_cpu) return false;
  // A size that cannot be read counts as 0 and the choice goes on.
  const std::uint64_t size = regular_file_size(in.model_path).value_or(0);
  ComputeDevices& devices = in.hooks.devices ? *in.hooks.devices : system_compute_devices();
  const BackendFit fit = detect_backend_with_memory(size, devices);
  // Both conditions matter: a "cpu" backend has nothing to fall back from, so it sends no event
  // and the answer stays true.
  if (fit.backend != "cpu" && !fit.fits) {
    in.events->send(event::avulsos_gpu_fallback);
    return false;
  }
  return true;
}

}  // namespace

std::string loose_display_name(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && is_separator(p.back())) p.remove_suffix(1);
  // For "/a/b.mp3/" the last slash is already gone, cut stops at 3 and the name is "b.mp3". For
  // "C:\" what is left is "C:" with cut at 0, so the whole path is returned.
  std::size_t cut = p.size();
  while (cut > 0 && !is_separator(p[cut - 1])) --cut;
  std::string_view last = p.substr(cut);
  // "C:" left of a root is a drive, not a name.
  const bool drive = cut == 0 && last.size() == 2 && last[1] == ':';
  if (last.empty() || drive) return std::string(path);
  return std::string(last);
}

std::optional<std::string> loose_language(std::string_view idioma) {
  const std::string_view t = trim(idioma);
  // Tested after trimming, so " auto " also means detection and " pt " becomes "pt".
  if (t.empty() || t == "auto") return std::nullopt;
  return std::string(t);
}

std::string loose_language_label(const std::optional<std::string>& language) {
  if (!language) return "detecção automática";
  if (*language == "pt") return "português";
  if (*language == "en") return "inglês";
  if (*language == "es") return "espanhol";
  // A code without a label of its own, such as "fr", is shown as it is.
  return *language;
}

namespace {

// The queue as the page sees it: no path, and whether a text is there in
// place of the text.
struct LooseItemState {
  std::uint64_t id = 0;
  std::string nome;
  std::string status;
  std::uint32_t pct = 0;
  double secs = 0;
  std::string lang;
  bool tem_texto = false;
  std::string erro;
};
constexpr auto describe(std::type_identity<LooseItemState>) {
  using S = LooseItemState;
  return record<S>("LooseItemState", field("id", &S::id), field("nome", &S::nome), field("status", &S::status),
                   field("pct", &S::pct), field("secs", &S::secs), field("lang", &S::lang),
                   field("tem_texto", &S::tem_texto), field("erro", &S::erro));
}

struct LooseQueueState {
  std::vector<LooseItemState> items;
  bool running = false;
};
constexpr auto describe(std::type_identity<LooseQueueState>) {
  using S = LooseQueueState;
  return record<S>("LooseQueueState", field("items", &S::items), field("running", &S::running));
}

}  // namespace

// Reads q without locking; the caller must hold the queue's lock for the whole call.
void write_loose_queue_state(json::Writer& w, const LooseQueueData& q) {
  LooseQueueState state{{}, q.running};
  state.items.reserve(q.items.size());
  // The braces fill LooseItemState by position, so this list and the struct's fields must keep the
  // same order.
  for (const LooseFile& f : q.items)
    state.items.push_back({f.id, f.nome, f.status, f.pct, f.secs, f.lang, !f.texto.empty(), f.erro});
  write_value(w, state);
}

std::string loose_queue_state_json(LooseFileQueue& queue) {
  json::Writer w;
  queue.data.with([&](LooseQueueData& q) { write_loose_queue_state(w, q); });
  return w.take();
}

std::vector<std::pair<std::string, std::string>> finished_loose_files(const LooseQueueData& q) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const LooseFile& f : q.items)
    if (f.status == "pronto") out.emplace_back(f.nome, f.texto);
  return out;
}

void add_loose_files(LooseFileQueue& queue, const std::vector<std::string>& paths) {
  queue.data.with([&](LooseQueueData& q) {
    for (const std::string& given : paths) {
      const std::string_view t = trim(given);
      // A NUL would cut the name the file is opened by short of the one shown.
      if (t.empty() || t.find('\0') != std::string_view::npos) continue;
      bool known = false;
      // Compares the trimmed texts, not the files they lead to. Items pushed earlier in this loop
      // count too, so a path given twice in one call is added once.
      for (const LooseFile& f : q.items) known = known || f.path == t;
      if (known) continue;
      LooseFile f;
      // Ids start at 0 and are not reused after a removal or a clear, so an id the page still
      // holds cannot come to mean another file.
      f.id = q.next_id++;
      f.path = std::string(t);
      f.nome = loose_display_name(t);
      q.items.push_back(std::move(f));
    }
  });
}

void remove_loose_file(LooseFileQueue& queue, std::uint64_t id) {
  queue.data.with([&](LooseQueueData& q) {
    for (auto it = q.items.begin(); it != q.items.end(); ++it) {
      if (it->id != id) continue;
      // The worker still has to report on this item, so it stays in the list; the raised flag
      // makes the engine stop, and the worker then sets it back to "ocioso".
      if (it->status == "degravando")
        queue.abort_flag->store(true);
      else
        q.items.erase(it);
      return;
    }
  });
}

void clear_loose_files(LooseFileQueue& queue) {
  // Does nothing during a run, which keeps the worker's item in place.
  queue.data.with([](LooseQueueData& q) {
    if (!q.running) q.items.clear();
  });
}

void cancel_loose_run(LooseFileQueue& queue) {
  queue.data.with([&](LooseQueueData& q) {
    if (!q.running) return;
    // Two signals are needed: the abort flag interrupts the current item, and cancel_requested
    // stops the worker from taking the next one.
    q.cancel_requested = true;
    queue.abort_flag->store(true);
  });
}

Status start_loose_run(App& app, const std::vector<std::uint64_t>& ids, std::string_view idioma,
                       const LooseHooks& hooks) {
  // Looked up before the queue is touched, so a failed lookup leaves the items' statuses
  // unchanged.
  LAV_TRY(model, find_whisper_model(app.state));
  const engine::Effort effort = effort_of(app.state.settings.with([](Settings& s) { return s.effort; }));
  const std::optional<std::string> language = loose_language(idioma);
  const std::string label = loose_language_label(language);
  std::shared_ptr<LooseFileQueue> queue = app.state.avulsos;

  enum { Nothing, Joined, Start } outcome = Nothing;
  queue->data.with([&](LooseQueueData& q) {
    bool changed = false;
    for (std::uint64_t id : ids) {
      LooseFile* f = find_item(q, id);
      // Unknown ids are skipped, and so are items already queued, in progress or finished.
      if (!f || (f->status != "ocioso" && f->status != "erro")) continue;
      f->status = "fila";
      f->pct = 0;
      f->erro.clear();
      // Each item keeps what it was queued with, also when a run already
      // going takes it.
      f->language = language;
      f->effort = effort;
      f->lang = label;
      changed = true;
    }
    bool queued = changed;
    // Items already waiting count as well, so asking again for a queued file during a run is no
    // error. Asking just for the one being transcribed, with nothing else waiting, is.
    for (const LooseFile& f : q.items) queued = queued || f.status == "fila";
    if (!queued) return;
    if (q.running) {
      outcome = Joined;
      return;
    }
    // Set under the same lock as the check above, so of two calls close together one starts a
    // worker and the other joins it.
    q.running = true;
    q.cancel_requested = false;
    outcome = Start;
  });
  if (outcome == Nothing) return fail_text(kNothingToTranscribe);
  if (outcome == Joined) return {};

  LooseWorkerInput in;
  in.queue = queue;
  in.model_path = std::move(model);
  in.force_cpu = app.state.force_cpu.load();
  // A borrowed pointer: the application's event sink must outlive the worker.
  in.events = &app.events;
  in.hooks = hooks;
  // The shared pointer keeps the closure copyable. The thread moves the input out of it, so the
  // closure may run just once.
  auto shared = std::make_shared<LooseWorkerInput>(std::move(in));
  try {
    app.runtime.background.start([shared] { loose_file_worker(std::move(*shared)); });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    // running is already true and the worker is what clears it; returning here would let later
    // calls join a run that does not exist.
    std::abort();
  }
  return {};
}

void loose_file_worker(LooseWorkerInput in) {
  LAV_CHECK(in.queue && in.events, "loose worker input without its shared handles");
  LooseFileQueue& queue = *in.queue;
  EventSink& events = *in.events;

  const bool use_gpu = decide_gpu(in);
  auto loaded = in.hooks.load_model ? in.hooks.load_model(in.model_path, use_gpu)
                                    : engine::load_model(in.model_path, use_gpu);
  if (!loaded) {
    // Waiting items go back to "ocioso" so they can be queued again. This way out sends the error
    // event and no "done" event.
    queue.data.with([](LooseQueueData& q) {
      for (LooseFile& f : q.items)
        if (f.status == "fila") f.status = "ocioso";
      q.running = false;
      q.cancel_requested = false;
    });
    events.send(event::avulsos_erro, {loaded.error().message()});
    return;
  }
  const engine::EngineContext ctx = std::move(loaded).value();

  std::uint64_t done = 0, erros = 0;
  bool aborted = false;
  for (;;) {
    std::uint64_t id = 0, total = 0;
    std::string path, label;
    engine::TranscribeOptions options;
    enum { Cancelled, Finished, Item } next = Finished;
    // Finding no item and clearing running happen under one lock. An item queued by
    // start_loose_run is therefore either seen here, or queued after running went false, which
    // starts a new worker.
    queue.data.with([&](LooseQueueData& q) {
      if (q.cancel_requested) {
        q.running = false;
        q.cancel_requested = false;
        queue.abort_flag->store(false);
        for (LooseFile& f : q.items) {
          if (f.status != "fila") continue;
          f.status = "ocioso";
          f.pct = 0;
        }
        // The total is the length of the whole list, including items this run did not touch.
        total = q.items.size();
        next = Cancelled;
        return;
      }
      // Searches from the top on each pass, so items that joined during the run are found, in list
      // order and not in the order they were queued.
      for (LooseFile& f : q.items) {
        if (f.status != "fila") continue;
        // A removal can raise the flag just after the previous item's result was taken; left up,
        // it would abort this item instead.
        queue.abort_flag->store(false);
        f.status = "degravando";
        f.pct = 0;
        f.lang = loose_language_label(f.language);
        id = f.id;
        path = f.path;
        label = f.lang;
        options.language = f.language;
        options.effort = f.effort;
        next = Item;
        return;
      }
      q.running = false;
      total = q.items.size();
    });
    if (next != Item) {
      // The last value is also true when the run went to its end but one item was interrupted on
      // the way.
      events.send(event::avulsos_done, {done, total, erros, next == Cancelled || aborted});
      return;
    }
    events.send(event::avulsos_item, {id, "degravando", 0, label, ""});

    std::shared_ptr<LooseFileQueue> shared = in.queue;
    // Holds its own handle on the queue and finds the item by id at each call, because the list
    // may have changed. A negative percentage counts as 0.
    auto progress = [shared, &events, id](std::int32_t pct) {
      const std::uint32_t p = pct < 0 ? 0u : static_cast<std::uint32_t>(pct);
      shared->data.with([&](LooseQueueData& q) {
        if (LooseFile* f = find_item(q, id)) f->pct = p;
      });
      events.send(event::avulsos_progress, {id, p});
    };
    auto result = in.hooks.transcribe
                      ? in.hooks.transcribe(ctx, fs::path(path), options, progress, queue.abort_flag)
                      : engine::transcribe_media_file(ctx, fs::path(path), options, progress, queue.abort_flag);
    // Reads and lowers the flag in one step, before the result is examined, to tell an
    // interruption from a real failure.
    const bool raised = queue.data.with([&](LooseQueueData&) { return queue.abort_flag->exchange(false); });

    // A result that came through is kept even if the flag was raised too late to stop it.
    if (result) {
      const VoiceTranscript& t = result.value();
      std::string texto = join_segment_texts(t.segments);
      // The end of the last segment stands for the length: 12340 ms gives 12.34 s, and no segments
      // give 0.
      const double secs = t.segments.empty() ? 0.0 : static_cast<double>(t.segments.back().t1_ms) / 1000.0;
      queue.data.with([&](LooseQueueData& q) {
        ++done;
        if (LooseFile* f = find_item(q, id)) {
          f->status = "pronto";
          f->pct = 100;
          f->texto = std::move(texto);
          f->secs = secs;
        }
      });
      events.send(event::avulsos_item, {id, "pronto", secs, label, ""});
    } else if (raised) {
      // An interrupted item is not counted as an error and can be queued again.
      queue.data.with([&](LooseQueueData& q) {
        if (LooseFile* f = find_item(q, id)) {
          f->status = "ocioso";
          f->pct = 0;
          f->erro.clear();
        }
      });
      events.send(event::avulsos_item, {id, "ocioso", 0, label, ""});
      aborted = true;
    } else {
      const std::string message = result.error().message();
      const bool present = queue.data.with([&](LooseQueueData& q) {
        LooseFile* f = find_item(q, id);
        if (!f) return false;
        f->status = "erro";
        f->erro = message;
        return true;
      });
      if (present) {
        events.send(event::avulsos_item, {id, "erro", 0, label, message});
        ++erros;
      }
    }
  }
}

}  // namespace lav
