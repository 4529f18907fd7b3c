// Times our JSON reader and writer on a large conversation in the records'
// own form, next to nlohmann::json and simdjson (DOM) on the same text.
//
//   lavrato-bench-json [--mb N] [--reps N] [--seed N] [--only-ours] [--save FILE]
//
// The conversation is built in memory (Portuguese texts with accents, emoji,
// quotation marks, line feeds, tabs and backslashes; media of every kind,
// some omitted, some with captions; system lines; merged sections) and
// written compact with write_conversation. Every measurement is repeated and
// reported as best and median throughput over the text size; freeing the
// results is left out of the times. --only-ours skips the other libraries
// (handy under valgrind).
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <simdjson.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/datetime.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "core/model_json.hpp"

namespace {

// ---------------------------------------------------------------- generator

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    // This is the SplitMix64 step: the state moves on by a constant and a copy of it is scrambled.
    // The same seed gives the same sequence with any standard library, so a run can be repeated on
    // the same text.
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [0, n).
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // True with probability percent / 100.
  bool chance(unsigned percent) { return next() % 100 < percent; }

 private:
  std::uint64_t s_;
};

// The view points into one of the constant tables below, so it stays valid for the whole run.
template <std::size_t N>
std::string_view pick(Rng& r, const std::array<std::string_view, N>& a) {
  return a[r.below(N)];
}

// The quotation marks, backslashes, line feeds and tabs make the writer escape and the readers
// unescape; the accents and emoji add multi-byte UTF-8. The array size is written out, so it has
// to change with the list: too small does not compile, too large leaves empty texts at the end.
constexpr std::array<std::string_view, 42> kSentences{
    "Bom dia, pessoal! ☀️",
    "Alguém sabe se a farmácia da esquina abre no domingo?",
    "Não esqueçam do aniversário da vó Conceição no sábado 🎂",
    "Cheguei agora em casa, o trânsito estava horrível na Marginal",
    "Vocês viram o jogo ontem? Que vergonha 😂😂",
    "Mãe, já comprei o pão, o leite e o café",
    "A reunião foi remarcada para quinta-feira às 14h",
    "Tá bom, obrigado! 🙏",
    "Quem vai levar a maionese e o guaraná?",
    "Ele disse \"já volto\" e sumiu há duas horas",
    "Atenção: a conta de luz vence amanhã ⚡",
    "Parabéns, meu amor! ❤️🎉",
    "Fiz um bolo de fubá com goiabada, quem quiser passa aqui mais tarde",
    "O endereço é Rua São João, 123 — apto. 45, São Paulo",
    "Não consigo abrir o arquivo, dá erro toda vez",
    "Vou mandar o áudio explicando direitinho",
    "Kkkkkkkkk não acredito",
    "Saudade de vocês 🥺",
    "Precisamos decidir até sexta: praia ou serra?",
    "Segue a lista:\n- arroz\n- feijão\n- açúcar\n- óleo\n- café",
    "O caminho no computador é C:\\Users\\joão\\Documentos\\fotos",
    "Coração partido 💔 mas seguimos em frente",
    "Chegou a encomenda? O rastreio diz \"objeto entregue ao destinatário\"",
    "Amanhã vai chover, levem guarda-chuva ☔",
    "Combinado então, às 19h30 no restaurante do Seu Zé",
    "Família reunida é tudo de bom 👨‍👩‍👧‍👦",
    "Que horas começa a missa de domingo?",
    "Tô saindo do trabalho agora, chego em meia hora",
    "Alguém tem o número do encanador? A pia entupiu de novo 🙄",
    "Feliz Natal a todos! 🎄🎅",
    "O preço subiu para R$ 12,50, um absurdo",
    "Manda foto!",
    "👍🏽",
    "Vovó perguntou se vocês já almoçaram",
    "Nome\tQuantidade\tPreço\nPão\t10\tR$ 8,00",
    "Boa noite, durmam bem 😴",
    "Ótima notícia! Passei na prova de direção 🚗",
    "A senha do wi-fi é \"casa@1234\", sem as aspas",
    "Eu acho que não dá… vamos ver como fica",
    "Isso é verdade? Vi no jornal que a ponte vai fechar para reforma",
    "Ônibus atrasou de novo, ninguém merece",
    "Obrigada pela força, vocês são demais 💪✨",
};

constexpr std::array<std::string_view, 12> kEmoji{
    "😂", "❤️", "👍", "🙏", "😍", "🎉", "😅", "🤣", "😘", "👏🏻", "🇧🇷", "🔥",
};

constexpr std::array<std::string_view, 6> kCaptions{
    "Olha que lindo 😍",
    "Foto da festa de ontem",
    "Contrato revisado, confiram a \"cláusula 3\"",
    "Nossa viagem pra Ubatuba 🏖️",
    "Receita da vó:\nfarinha, ovos e açúcar",
    "Vejam isso",
};

constexpr std::array<std::string_view, 6> kDocuments{
    "Relatório de férias 2024 (versão final).pdf",
    "Orçamento_reforma_cozinha.xlsx",
    "Ata da reunião de condomínio.docx",
    "Comprovante de pagamento.pdf",
    "Apresentação — projeto Ipê.pptx",
    "lista de convidados.txt",
};

// next_message() draws an index from a range two larger than this table; the indices past its end
// mean no section. Adding a title therefore also changes how often sections are left out.
constexpr std::array<std::string_view, 3> kSectionTitles{
    "Família Souza 🏡",
    "Trabalho — equipe \"Alfa\"",
    "Amigos da faculdade 🎓",
};

// The number fills the first three fields and the last stays empty; named_participant() leaves the
// third empty instead. Between them both optional fields are seen present and absent.
lav::Participant phone_participant(std::string phone) {
  return lav::Participant{phone, phone, phone, std::nullopt};
}
lav::Participant named_participant(std::string name) {
  return lav::Participant{name, name, std::nullopt, name};
}

// Builds a conversation message by message from one random stream. Every draw shifts all later
// ones, so adding, removing or reordering a draw changes the whole text for a given seed, and
// sizes or times from before no longer compare.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {
    for (const char* n : {"Maria Conceição", "João Pedro", "Ana Luíza 🌻", "Tio Sérgio", "Vó Lúcia", "Antônio",
                          "Beatriz \"Bia\" Souza", "Zé da Padaria"})
      conv_.participants.push_back(named_participant(n));
    for (const char* p : {"+55 11 98765-4321", "+55 21 99123-0456", "+351 912 345 678"})
      conv_.participants.push_back(phone_participant(p));
    // Sorted by the bytes of the id, which puts the numbers starting with + before the names. It
    // is done before any message exists, because some_author() picks by index.
    std::sort(conv_.participants.begin(), conv_.participants.end(),
              [](const lav::Participant& a, const lav::Participant& b) { return a.id < b.id; });
    conv_.source = lav::ChatSource::whats_app;
    conv_.title = "Família Souza 🏡 & amigos";
    // Start of the conversation's clock, which advance_clock() moves before each message, the
    // first included.
    now_ = *lav::LocalDateTime::from_parts(2019, 3, 2, 8, 14, 0);
  }

  void add_messages(std::size_t count) {
    conv_.messages.reserve(conv_.messages.size() + count);
    for (std::size_t k = 0; k < count; ++k) conv_.messages.push_back(next_message());
  }

  // Returned by mutable reference so that make_conversation() can move the records out rather than
  // copy them.
  lav::Conversation& conversation() { return conv_; }

 private:
  // The reference points into participants, which does not change after the constructor, so it
  // stays valid while messages are added.
  const std::string& some_author() { return conv_.participants[rng_.below(conv_.participants.size())].id; }

  void advance_clock() {
    // Mostly quick replies, sometimes hours of silence.
    std::int64_t secs = rng_.chance(90) ? static_cast<std::int64_t>(rng_.below(240))
                                        : static_cast<std::int64_t>(rng_.below(6 * 3600));
    // Integer division cuts off the milliseconds the previous message may have had, then the whole
    // seconds are added. After a message at 10:00:00.500, a step of 0 seconds gives 10:00:00.000,
    // so times can go back by less than a second.
    now_.nanos = now_.nanos / lav::kNanosPerSecond * lav::kNanosPerSecond + secs * lav::kNanosPerSecond;
    if (rng_.chance(4)) now_.nanos += static_cast<std::int64_t>(rng_.below(1000)) * 1'000'000;  // milliseconds
    // nanos counts within one day, so the excess is carried into days: 23:59:00 plus 120 seconds
    // becomes 00:01:00 on the next day.
    while (now_.nanos >= lav::kNanosPerDay) {
      now_.nanos -= lav::kNanosPerDay;
      ++now_.days;
    }
  }

  std::string text_body() {
    std::string s;
    // The inner draw sets the limit first: one message in ten has 1 to 8 sentences, the others 1
    // to 3.
    std::size_t sentences = 1 + rng_.below(rng_.chance(10) ? 8 : 3);
    for (std::size_t k = 0; k < sentences; ++k) {
      if (k) s += rng_.chance(20) ? "\n" : " ";
      s += pick(rng_, kSentences);
    }
    if (rng_.chance(30)) {
      s += ' ';
      // One to three emoji follow one another without spaces; the same one may repeat.
      for (std::size_t k = 1 + rng_.below(3); k; --k) s += pick(rng_, kEmoji);
    }
    return s;
  }

  // Builds a name from the current date and a running number: on 2 March 2019 the first image
  // would be IMG-20190302-WA0001.jpg. The number is shared by all kinds of media, so it does not
  // restart for each prefix.
  std::string stamp(std::string_view prefix, std::string_view ext) {
    std::string d = lav::format_date(now_.date());
    d.erase(std::remove(d.begin(), d.end(), '-'), d.end());
    char seq[8];
    // The remainder keeps the number at four digits, which fits the buffer with its terminator.
    // After 9999 comes 0000.
    std::snprintf(seq, sizeof seq, "%04u", static_cast<unsigned>(++media_seq_ % 10000));
    std::string s(prefix);
    s += d;
    s += "-WA";
    s += seq;
    s += '.';
    s += ext;
    return s;
  }

  // Draws one attachment. The kind and the file name are always set together, except for omitted
  // media, which has a kind but no name.
  lav::MediaRef media() {
    lav::MediaRef m;
    if (rng_.chance(8)) {  // "<Mídia oculta>": the export left the file out
      m.kind = rng_.chance(50) ? lav::MediaKind::image : lav::MediaKind::other;
      m.omitted = true;
      // Returns before the caption is drawn, so omitted media has neither a file name nor a
      // caption.
      return m;
    }
    // Ten equally likely values, with repeated labels as weights: three in ten are voice notes,
    // two in ten images, and one in ten each of video, sticker, GIF, audio and the default group.
    switch (rng_.below(10)) {
      case 0:
      case 1:
      case 2: m.kind = lav::MediaKind::voice_note; m.filename = stamp("PTT-", "opus"); break;
      case 3:
      case 4: m.kind = lav::MediaKind::image; m.filename = stamp("IMG-", "jpg"); break;
      case 5: m.kind = lav::MediaKind::video; m.filename = stamp("VID-", "mp4"); break;
      case 6: m.kind = lav::MediaKind::sticker; m.filename = stamp("STK-", "webp"); break;
      case 7: m.kind = lav::MediaKind::gif; m.filename = stamp("GIF-", "mp4"); break;
      case 8:
        m.kind = lav::MediaKind::audio;
        // Only the chosen side of the conditional runs, so the running number moves on once either
        // way. The second form gives names with spaces and accents.
        m.filename = rng_.chance(50) ? stamp("AUD-", "mp3") : std::string("Gravação de áudio ") +
                                                                  std::to_string(media_seq_++ % 100) + ".m4a";
        break;
      default:
        // Most of this group are documents; the rest is a contact card with the kind other, so
        // that this kind also occurs with a file name.
        if (rng_.chance(85)) {
          m.kind = lav::MediaKind::document;
          m.filename = std::string(pick(rng_, kDocuments));
        } else {
          m.kind = lav::MediaKind::other;
          m.filename = "contato-João Pedro.vcf";
        }
    }
    // Voice notes and stickers never get a caption; a quarter of the remaining media does.
    if (m.kind != lav::MediaKind::voice_note && m.kind != lav::MediaKind::sticker && rng_.chance(25))
      m.caption = std::string(pick(rng_, kCaptions));
    return m;
  }

  std::string system_text() {
    // Drawn before the switch, so it uses up a random number even in the case that names nobody.
    const std::string& a = some_author();
    switch (rng_.below(6)) {
      case 0:
        return "As mensagens e as chamadas são protegidas com a criptografia de ponta a ponta e ficam somente "
               "entre você e os participantes desta conversa.";
      // The second author is a separate draw and can be the same person as the first.
      case 1: return a + " adicionou " + some_author();
      case 2: return a + " saiu";
      case 3: return a + " mudou o nome do grupo para \"Família Souza 🏡\"";
      case 4: return a + " mudou a imagem deste grupo";
      default: return "O código de segurança de " + a + " mudou. Toque para saber mais.";
    }
  }

  lav::Message next_message() {
    advance_clock();
    lav::Message m;
    m.timestamp = now_;
    // Merged conversations: the messages come in runs from one source.
    if (conv_.messages.size() % 4096 == 0) section_ = rng_.below(kSectionTitles.size() + 2);
    // With three titles the index is 0 to 4: 0 to 2 set a section and 3 or 4 leave it empty, so on
    // average two runs in five have none. A run is 4096 messages long.
    if (section_ < kSectionTitles.size()) m.section = std::string(kSectionTitles[section_]);
    std::size_t roll = rng_.below(100);
    // One roll splits the messages: 0 to 2 is a system line (3 %), 3 to 19 media (17 %) and the
    // rest text (80 %). System lines keep the author empty.
    if (roll < 3) {
      m.content = lav::SystemContent{system_text()};
    } else if (roll < 20) {
      m.author = some_author();
      m.content = media();
    } else {
      m.author = some_author();
      m.content = lav::TextContent{text_body()};
    }
    return m;
  }

  Rng rng_;
  lav::Conversation conv_;
  lav::LocalDateTime now_;
  unsigned media_seq_ = 0;
  // The value for no section. The first message draws a new one anyway, since 0 is a multiple of
  // 4096.
  std::size_t section_ = kSectionTitles.size();
};

// Used for the size estimate, the benchmark text and the round trip alike, so their bytes can be
// compared directly.
std::string write_compact(const lav::Conversation& c) {
  lav::json::Writer w(false);
  lav::write_conversation(w, c);
  return w.take();
}

// A conversation whose compact text is close to target_bytes.
lav::Conversation make_conversation(std::size_t target_bytes, std::uint64_t seed) {
  // Messages in the sample that gives the average size. More of them make the estimate closer but
  // are generated and written an extra time.
  constexpr std::size_t kSample = 20000;
  std::size_t count = kSample;
  {
    // The sample generator lives only in this block, so its records are freed before the real
    // conversation is built.
    Generator g(seed);
    // Must be taken before any message is added: it is the size of the title, the participants and
    // the rest of the frame, which does not grow with the messages.
    const std::size_t empty = write_compact(g.conversation()).size();
    g.add_messages(kSample);
    const double per_message = static_cast<double>(write_compact(g.conversation()).size() - empty) / kSample;
    // With a target of 200,000,000 bytes, an empty size of 1,000 and 200 bytes per message, count
    // becomes 999,995. A target no larger than the empty conversation leaves count at kSample.
    if (target_bytes > empty) count = static_cast<std::size_t>(static_cast<double>(target_bytes - empty) / per_message);
  }
  // Starts again from the same seed, so the conversation begins with the very messages that were
  // sampled.
  Generator g(seed);
  g.add_messages(std::max<std::size_t>(count, 1));
  return std::move(g.conversation());
}

// ---------------------------------------------------------------- timing

using Clock = std::chrono::steady_clock;

struct Stats {
  double best = 0;    // seconds
  double median = 0;  // seconds
};

// Runs make() reps times, timing only make() itself; check() sees each
// result outside the time, then the result is freed, also outside it.
template <class Make, class Check>
Stats measure(int reps, Make make, Check check) {
  // Needs reps of at least 1, which main checks, because front() has no value in an empty vector.
  std::vector<double> secs;
  for (int k = 0; k < reps; ++k) {
    const auto t0 = Clock::now();
    // The result is constructed in place, so no extra copy or move of it is timed. It lives until
    // the end of the loop body, after t1 has been read.
    auto result = make();
    const auto t1 = Clock::now();
    secs.push_back(std::chrono::duration<double>(t1 - t0).count());
    // A wrong result ends the whole program, so no table is ever printed with the speed of a
    // failed run.
    if (!check(result)) std::exit(1);
  }
  std::sort(secs.begin(), secs.end());
  // With an even number of runs this is the upper of the two middle times, for instance the third
  // of four.
  return Stats{secs.front(), secs[secs.size() / 2]};
}

// bytes is what the speed is worked out over: the input text for readers, the output for writers,
// where libraries may differ in length.
struct Row {
  std::string what;
  std::size_t bytes;
  Stats s;
};

void print_table(const char* title, const std::vector<Row>& rows) {
  std::printf("\n%s\n", title);
  std::printf("  %-52s %10s %10s %9s %9s\n", "", "best MB/s", "med. MB/s", "best s", "med. s");
  for (const Row& r : rows) {
    // A megabyte is 1,000,000 bytes here, as for --mb: 200 MB in 0.4 s prints as 500.0 MB/s.
    const double mb = static_cast<double>(r.bytes) / 1e6;
    std::printf("  %-52s %10.1f %10.1f %9.3f %9.3f\n", r.what.c_str(), mb / r.s.best, mb / r.s.median, r.s.best,
                r.s.median);
  }
}

// Linux reports ru_maxrss in KiB, hence the division. It is the highest value since the process
// started, so freeing memory does not lower it.
long peak_rss_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

// Never returns, which the argument lambda in main relies on before it reads past the last option.
[[noreturn]] void usage(const char* argv0) {
  std::fprintf(stderr, "usage: %s [--mb N] [--reps N] [--seed N] [--only-ours] [--save FILE]\n", argv0);
  std::exit(2);
}

// If one text is the beginning of the other, the result is the shorter length, the place where the
// longer one goes on.
std::size_t first_difference(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  // The range over a is cut to the common length, so mismatch does not read past the end of b.
  auto [pa, pb] = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
  (void)pb;
  return static_cast<std::size_t>(pa - a.begin());
}

}  // namespace

int main(int argc, char** argv) {
  double target_mb = 200;
  int reps = 5;
  std::uint64_t seed = 20240312;
  bool only_ours = false;
  const char* save = nullptr;
  for (int k = 1; k < argc; ++k) {
    std::string_view a = argv[k];
    // Moves k on to the option's value, so the loop does not take that value for an option itself.
    auto arg = [&]() -> const char* {
      if (k + 1 >= argc) usage(argv[0]);
      return argv[++k];
    };
    if (a == "--mb")
      target_mb = std::atof(arg());
    else if (a == "--reps")
      reps = std::atoi(arg());
    else if (a == "--seed")
      seed = std::strtoull(arg(), nullptr, 10);
    else if (a == "--only-ours")
      only_ours = true;
    else if (a == "--save")
      save = arg();
    else
      usage(argv[0]);
  }
  // atof and atoi give 0 for text that is not a number, so a call such as --mb abc is turned away
  // here too.
  if (target_mb <= 0 || reps < 1) usage(argv[0]);

  // ---- the text
  auto g0 = Clock::now();
  lav::Conversation conv = make_conversation(static_cast<std::size_t>(target_mb * 1e6), seed);
  const std::string text = write_compact(conv);
  const double gen_secs = std::chrono::duration<double>(Clock::now() - g0).count();
  const double text_mb = static_cast<double>(text.size()) / 1e6;
  std::size_t media = 0, system = 0;
  for (const lav::Message& m : conv.messages) {
    // media() gives a null pointer for messages without media, so each comparison adds 0 or 1.
    media += m.media() != nullptr;
    system += std::holds_alternative<lav::SystemContent>(m.content);
  }
  std::printf("conversation: %zu participants, %zu messages (%zu media, %zu system), compact text %.1f MB "
              "(%zu bytes), built and written in %.2f s\n",
              conv.participants.size(), conv.messages.size(), media, system, text_mb, text.size(), gen_secs);
  std::printf("repetitions: %d (best and median; freeing results not timed)\n", reps);
  if (save) {
    std::FILE* f = std::fopen(save, "wb");
    // fclose is checked as well because buffered bytes may be written only then, and a full disk
    // can first show there.
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
      std::perror(save);
      return 1;
    }
  }
  // Kept apart because conv is emptied before the other libraries run, while their checks still
  // need the count.
  const std::size_t n_messages = conv.messages.size();

  // The ratios at the end pick rows by position: 0 and 1 are ours in both tables, and 2 is
  // nlohmann. New rows have to go after those or the indices must change with them.
  std::vector<Row> parse_rows, write_rows;

  // ---- our reader
  parse_rows.push_back({"lav::json::parse -> Value", text.size(),
                        measure(
                            reps, [&] { return lav::json::parse(text); },
                            [](const auto& r) {
                              if (r) return true;
                              std::printf("our parse failed: %s\n", r.error().message().c_str());
                              return false;
                            })});
  parse_rows.push_back({"lav::json::parse + read_conversation -> Conversation", text.size(),
                        measure(
                            reps,
                            [&]() -> std::optional<lav::Conversation> {
                              // v is local to the timed lambda, so freeing the Value is part of
                              // this row's time, unlike in the row above, where the Value is the
                              // result.
                              auto v = lav::json::parse(text);
                              if (!v) return std::nullopt;
                              auto c = lav::read_conversation(*v);
                              if (!c) return std::nullopt;
                              return std::move(*c);
                            },
                            [&](const auto& c) {
                              if (c && c->messages.size() == n_messages) return true;
                              std::printf("our parse + read_conversation failed\n");
                              return false;
                            })});

  // ---- round trip, byte for byte
  bool round_trip_ok = false;
  {
    // Runs once, untimed. A failure is only noted here, so the measurements still run, and it
    // decides the exit status at the end.
    auto v = lav::json::parse(text);
    if (v) {
      auto back = lav::read_conversation(*v);
      if (back) {
        const std::string again = write_compact(*back);
        const bool same_text = again == text;
        // Compared besides the text, since a field that the writer leaves out would be missing
        // from both texts and go unnoticed.
        const bool same_records = *back == conv;
        round_trip_ok = same_text && same_records;
        if (!same_text)
          std::printf("round trip: text differs (sizes %zu / %zu, first difference at byte %zu)\n", text.size(),
                      again.size(), first_difference(text, again));
        if (!same_records) std::printf("round trip: records differ\n");
      } else {
        std::printf("round trip: read_conversation failed: %s\n", back.error().text.c_str());
      }
    } else {
      std::printf("round trip: parse failed: %s\n", v.error().message().c_str());
    }
  }

  // ---- our writer
  write_rows.push_back({"lav::write_conversation (compact)", text.size(),
                        measure(
                            reps, [&] { return write_compact(conv); },
                            [&](const std::string& s) { return s.size() == text.size(); })});
  {
    // Dereferenced without a test because measure() has already ended the program if this same
    // text did not parse.
    const lav::json::Value dom = *lav::json::parse(text);
    write_rows.push_back({"lav::json::to_compact(Value)", text.size(),
                          measure(
                              reps, [&] { return lav::json::to_compact(dom); },
                              [&](const std::string& s) { return s == text; })});
  }
  conv = lav::Conversation{};  // free the records before the other libraries build theirs

  std::string simdjson_impl;
  if (!only_ours) {
    // ---- nlohmann::json
    parse_rows.push_back({"nlohmann::json::parse", text.size(),
                          measure(
                              reps, [&] { return nlohmann::json::parse(text); },
                              [&](const nlohmann::json& j) {
                                if (j.at("messages").size() == n_messages) return true;
                                std::printf("nlohmann: wrong message count\n");
                                return false;
                              })});
    {
      // Parsed outside measure(), so the dump row holds the time of writing alone.
      const nlohmann::json j = nlohmann::json::parse(text);
      std::size_t dumped = 0;
      Stats s = measure(
          reps, [&] { return j.dump(); },
          [&](const std::string& out) {
            // The dump may differ in length from our text, so its own size is kept for the row's
            // MB/s.
            dumped = out.size();
            return !out.empty();
          });
      write_rows.push_back({"nlohmann::json::dump()", dumped, s});
    }

    // ---- simdjson, DOM; the parser is reused from one run to the next, its
    // buffers allocated on the first (its ordinary use).
    {
      // simdjson needs spare bytes after the end of its input. This copy provides them and is made
      // outside the time.
      const simdjson::padded_string padded(text);
      simdjson::dom::parser parser;
      simdjson_impl = simdjson::get_active_implementation()->name();
      parse_rows.push_back({"simdjson dom::parser::parse (" + simdjson_impl + ")", text.size(),
                            measure(
                                reps,
                                [&] {
                                  simdjson::dom::element doc;
                                  auto err = parser.parse(padded).get(doc);
                                  // The error travels with the element so that the check can test
                                  // it first. The element points into the parser's buffers and is
                                  // valid only until the next parse, which is enough since each
                                  // check runs before it.
                                  return std::make_pair(err, doc);
                                },
                                [&](const std::pair<simdjson::error_code, simdjson::dom::element>& r) {
                                  simdjson::dom::array msgs;
                                  if (r.first == simdjson::SUCCESS && r.second["messages"].get(msgs) == simdjson::SUCCESS &&
                                      msgs.size() == n_messages)
                                    return true;
                                  std::printf("simdjson: %s\n", simdjson::error_message(r.first));
                                  return false;
                                })});
    }
  }

  print_table("parse (MB/s of the input text)", parse_rows);
  print_table("write (MB/s of the output text)", write_rows);
  // The third row exists only when the other libraries ran, so --only-ours skips the comparison.
  if (parse_rows.size() >= 3) {
    // Both readers took the same text, so the times can be divided directly: 2.0 s for nlohmann
    // against 0.4 s for ours prints 5.00x.
    std::printf("\n  ours (parse -> Value) vs nlohmann: %.2fx (best), %.2fx (median)\n",
                parse_rows[2].s.best / parse_rows[0].s.best, parse_rows[2].s.median / parse_rows[0].s.median);
    // Here throughputs are divided rather than times, because the two outputs can differ in
    // length.
    std::printf("  ours (write_conversation) vs nlohmann dump(): %.2fx (best), %.2fx (median)\n",
                (static_cast<double>(write_rows[0].bytes) / write_rows[0].s.best) /
                    (static_cast<double>(write_rows[2].bytes) / write_rows[2].s.best),
                (static_cast<double>(write_rows[0].bytes) / write_rows[0].s.median) /
                    (static_cast<double>(write_rows[2].bytes) / write_rows[2].s.median));
  }
  std::printf("\nround trip (parse -> read_conversation -> write_conversation, byte for byte): %s\n",
              round_trip_ok ? "OK" : "FAIL");
  // Covers the whole process, so it includes generating the text and, without --only-ours, the
  // other libraries' documents.
  std::printf("peak RSS: %ld MiB\n", peak_rss_mib());
  // Gives scripts a status to test: 1 when the round trip did not reproduce both the text and the
  // records.
  return round_trip_ok ? 0 : 1;
}
