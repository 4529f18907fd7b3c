#pragma once
// The events the program sends to the pages: each one row, its name and the
// type of its payload, declared once here; the sink they leave through and
// the application handle of the bodies and workers that send them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/record.hpp"

namespace lav {

struct AppState;
struct Runtime;

// One event: its name and, as the type argument, its payload (`void` for an
// event without one).
template <class P>
struct Event {
  std::string_view name;
};

// Events leave the program for the pages through this sink, from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is compact JSON text, or absent for events without one.
  virtual void emit(std::string_view name, std::optional<std::string> payload_json) = 0;

  // Sends one event of a row with its payload written by its record.
  template <class P>
    requires(!std::is_void_v<P>)
  void send(const Event<P>& event, const std::type_identity_t<P>& payload) {
    emit(event.name, to_json_text(payload));
  }
  void send(const Event<void>& event) { emit(event.name, std::nullopt); }
};

// What every body may reach: the working state, the event sink and the
// runtime (the "application handle" of the bodies that start threads or
// send events).
struct App {
  AppState& state;
  EventSink& events;
  Runtime& runtime;
};

// ------------------------------------------------------------------ payloads

// "degravacao://progress".
struct ProgressPayload {
  std::uint64_t index = 0;
  std::uint64_t total = 0;
  std::int32_t file_pct = 0;
  std::string kind;
  double elapsed = 0;
};
constexpr auto describe(std::type_identity<ProgressPayload>) {
  using P = ProgressPayload;
  return record<P>("ProgressPayload", field("index", &P::index), field("total", &P::total),
                   field("file_pct", &P::file_pct), field("kind", &P::kind), field("elapsed", &P::elapsed));
}

// "degravacao://item".
struct ItemPayload {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double elapsed = 0;
};
constexpr auto describe(std::type_identity<ItemPayload>) {
  using P = ItemPayload;
  return record<P>("ItemPayload", field("done", &P::done), field("total", &P::total), field("elapsed", &P::elapsed));
}

// "degravacao://paused", "degravacao://resumed" and "degravacao://done".
struct CountPayload {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
constexpr auto describe(std::type_identity<CountPayload>) {
  using P = CountPayload;
  return record<P>("CountPayload", field("done", &P::done), field("total", &P::total));
}

// "degravacao://erro" and "avulsos://erro".
struct MessagePayload {
  std::string message;
};
constexpr auto describe(std::type_identity<MessagePayload>) {
  return record<MessagePayload>("MessagePayload", field("message", &MessagePayload::message));
}

// "avulsos://item".
struct LooseItemPayload {
  std::uint64_t id = 0;
  std::string status;
  double secs = 0;
  std::string lang;
  std::string erro;
};
constexpr auto describe(std::type_identity<LooseItemPayload>) {
  using P = LooseItemPayload;
  return record<P>("LooseItemPayload", field("id", &P::id), field("status", &P::status), field("secs", &P::secs),
                   field("lang", &P::lang), field("erro", &P::erro));
}

// "avulsos://progress".
struct LooseProgressPayload {
  std::uint64_t id = 0;
  std::uint32_t pct = 0;
};
constexpr auto describe(std::type_identity<LooseProgressPayload>) {
  using P = LooseProgressPayload;
  return record<P>("LooseProgressPayload", field("id", &P::id), field("pct", &P::pct));
}

// "avulsos://done".
struct LooseDonePayload {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t erros = 0;
  bool cancelled = false;
};
constexpr auto describe(std::type_identity<LooseDonePayload>) {
  using P = LooseDonePayload;
  return record<P>("LooseDonePayload", field("done", &P::done), field("total", &P::total), field("erros", &P::erros),
                   field("cancelled", &P::cancelled));
}

// "modelo://conectando".
struct ModelAttemptPayload {
  std::string id;
  std::int32_t tentativa = 0;
};
constexpr auto describe(std::type_identity<ModelAttemptPayload>) {
  using P = ModelAttemptPayload;
  return record<P>("ModelAttemptPayload", field("id", &P::id), field("tentativa", &P::tentativa));
}

// "modelo://progress".
struct ModelProgressPayload {
  std::string id;
  double pct = 0;
  std::uint64_t baixados = 0;
  std::uint64_t total = 0;
};
constexpr auto describe(std::type_identity<ModelProgressPayload>) {
  using P = ModelProgressPayload;
  return record<P>("ModelProgressPayload", field("id", &P::id), field("pct", &P::pct), field("baixados", &P::baixados),
                   field("total", &P::total));
}

// "modelo://erro"; `message` is the failure's code.
struct ModelErrorPayload {
  std::string id;
  std::string message;
};
constexpr auto describe(std::type_identity<ModelErrorPayload>) {
  using P = ModelErrorPayload;
  return record<P>("ModelErrorPayload", field("id", &P::id), field("message", &P::message));
}

// ------------------------------------------------------------------ rows

namespace event {

// The transcription job.
inline constexpr Event<ProgressPayload> degravacao_progress{"degravacao://progress"};
inline constexpr Event<ItemPayload> degravacao_item{"degravacao://item"};
inline constexpr Event<CountPayload> degravacao_paused{"degravacao://paused"};
inline constexpr Event<CountPayload> degravacao_resumed{"degravacao://resumed"};
inline constexpr Event<CountPayload> degravacao_done{"degravacao://done"};
inline constexpr Event<MessagePayload> degravacao_erro{"degravacao://erro"};
inline constexpr Event<void> degravacao_gpu_fallback{"degravacao://gpu-fallback"};

// The loose-file queue.
inline constexpr Event<LooseItemPayload> avulsos_item{"avulsos://item"};
inline constexpr Event<LooseProgressPayload> avulsos_progress{"avulsos://progress"};
inline constexpr Event<LooseDonePayload> avulsos_done{"avulsos://done"};
inline constexpr Event<MessagePayload> avulsos_erro{"avulsos://erro"};
inline constexpr Event<void> avulsos_gpu_fallback{"avulsos://gpu-fallback"};

// The model downloads; "done" and "cancelado" carry the model's id alone.
inline constexpr Event<ModelAttemptPayload> modelo_conectando{"modelo://conectando"};
inline constexpr Event<ModelProgressPayload> modelo_progress{"modelo://progress"};
inline constexpr Event<std::string> modelo_done{"modelo://done"};
inline constexpr Event<std::string> modelo_cancelado{"modelo://cancelado"};
inline constexpr Event<ModelErrorPayload> modelo_erro{"modelo://erro"};

}  // namespace event

// The name of every row above, in their order: what the pages may listen to
// from the program.
inline constexpr std::array kEventNames = {
    event::degravacao_progress.name, event::degravacao_item.name,  event::degravacao_paused.name,
    event::degravacao_resumed.name,  event::degravacao_done.name,  event::degravacao_erro.name,
    event::degravacao_gpu_fallback.name,
    event::avulsos_item.name,        event::avulsos_progress.name, event::avulsos_done.name,
    event::avulsos_erro.name,        event::avulsos_gpu_fallback.name,
    event::modelo_conectando.name,   event::modelo_progress.name,  event::modelo_done.name,
    event::modelo_cancelado.name,    event::modelo_erro.name,
};

namespace detail {

consteval bool distinct_names() {
  for (std::size_t i = 0; i < kEventNames.size(); ++i)
    for (std::size_t j = i + 1; j < kEventNames.size(); ++j)
      if (kEventNames[i] == kEventNames[j]) return false;
  return true;
}

}  // namespace detail

static_assert(detail::distinct_names(), "two event rows share a name");

}  // namespace lav
