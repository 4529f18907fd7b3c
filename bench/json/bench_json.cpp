// Times our JSON reader and writer on a large conversation in the records'
// own form, next to nlohmann::json and simdjson (DOM) on the same text, all
// three in this one process (library against library).
//
//   lavrato-bench-json [--mb N] [--reps N] [--seed N] [--only-ours] [--save FILE]
//
// The conversation is built in memory (Portuguese texts with accents, emoji,
// quotation marks, line feeds, tabs and backslashes; media of every kind,
// some omitted, some with captions; system lines; merged sections) and
// written compact with write_conversation. Before any timing, the three
// readers' trees are checked against each other (message count, and every
// 1000th message whole), and the writers' texts are read back and compared.
// Then --reps rounds run each reader and each writer once in turn (ours,
// nlohmann, simdjson; ours, nlohmann, simdjson; ...), so that a slow moment
// of the machine falls on all of them alike; each round's ratios are
// printed, then the median and the range. Freeing the results is left out
// of the times. --only-ours skips the other libraries (handy under
// valgrind).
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
  // SplitMix64: the state advances by a fixed odd step and the shifts and multiplications mix a
  // copy of it. It uses only 64-bit unsigned arithmetic, which wraps by definition, so one seed
  // gives the same conversation with any standard library.
  std::uint64_t next() {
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

template <std::size_t N>
std::string_view pick(Rng& r, const std::array<std::string_view, N>& a) {
  // N must not be 0, as below() takes a remainder by it. The views point to string literals, so
  // they stay valid for the whole run.
  return a[r.below(N)];
}

// pick() reduces a random number by the length of the table, so adding, removing or moving entries
// changes the conversation that a given seed produces. Results from before and after such an edit
// are not from the same text. The same holds for the tables below.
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

// Some entries are several code points long, such as the flag and the hand with a skin tone, so
// they are handled as whole strings and never cut.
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

// The length of this table also matters to the generator: a section_ value equal to it or above
// means that the message has no section.
constexpr std::array<std::string_view, 3> kSectionTitles{
    "Família Souza 🏡",
    "Trabalho — equipe \"Alfa\"",
    "Amigos da faculdade 🎓",
};

// The number fills the id, the second field and the optional third; named_participant leaves the
// third empty and fills the fourth instead. Both shapes are thus present in the text.
lav::Participant phone_participant(std::string phone) {
  return lav::Participant{phone, phone, phone, std::nullopt};
}
lav::Participant named_participant(std::string name) {
  return lav::Participant{name, name, std::nullopt, name};
}

class Generator {
 public:
  // Sets up all that does not depend on the message count, so that writing the conversation before
  // add_messages() shows the size of this fixed part alone.
  explicit Generator(std::uint64_t seed) : rng_(seed) {
    for (const char* n : {"Maria Conceição", "João Pedro", "Ana Luíza 🌻", "Tio Sérgio", "Vó Lúcia", "Antônio",
                          "Beatriz \"Bia\" Souza", "Zé da Padaria"})
      conv_.participants.push_back(named_participant(n));
    for (const char* p : {"+55 11 98765-4321", "+55 21 99123-0456", "+351 912 345 678"})
      conv_.participants.push_back(phone_participant(p));
    // Authors are drawn by index, so this order decides which id a given random number stands for.
    std::sort(conv_.participants.begin(), conv_.participants.end(),
              [](const lav::Participant& a, const lav::Participant& b) { return a.id < b.id; });
    conv_.source = lav::ChatSource::whats_app;
    conv_.title = "Família Souza 🏡 & amigos";
    now_ = *lav::LocalDateTime::from_parts(2019, 3, 2, 8, 14, 0);
  }

  void add_messages(std::size_t count) {
    conv_.messages.reserve(conv_.messages.size() + count);
    // One message is added at a time because next_message() reads the current number of messages
    // to decide when a new section run begins.
    for (std::size_t k = 0; k < count; ++k) conv_.messages.push_back(next_message());
  }

  // Returns a modifiable reference so that the caller can move the whole conversation out.
  lav::Conversation& conversation() { return conv_; }

 private:
  // The reference points into participants, which is not changed after the constructor, so it
  // stays valid while messages are added.
  const std::string& some_author() { return conv_.participants[rng_.below(conv_.participants.size())].id; }

  void advance_clock() {
    // Mostly quick replies, sometimes hours of silence.
    std::int64_t secs = rng_.chance(90) ? static_cast<std::int64_t>(rng_.below(240))
                                        : static_cast<std::int64_t>(rng_.below(6 * 3600));
    // The division cuts off any fraction of a second left from the previous message before the new
    // step is added: 5.25 s plus 10 s gives 15 s. Without it, one message with milliseconds would
    // give a fraction to all that follow.
    now_.nanos = now_.nanos / lav::kNanosPerSecond * lav::kNanosPerSecond + secs * lav::kNanosPerSecond;
    if (rng_.chance(4)) now_.nanos += static_cast<std::int64_t>(rng_.below(1000)) * 1'000'000;  // milliseconds
    // Carries a time past midnight into the next day. A step is under six hours plus less than a
    // second, so one pass is enough.
    while (now_.nanos >= lav::kNanosPerDay) {
      now_.nanos -= lav::kNanosPerDay;
      ++now_.days;
    }
  }

  std::string text_body() {
    std::string s;
    // The inner draw picks the upper limit: one text in ten has 1 to 8 sentences, the others 1 to
    // 3. It is never empty.
    std::size_t sentences = 1 + rng_.below(rng_.chance(10) ? 8 : 3);
    for (std::size_t k = 0; k < sentences; ++k) {
      // The separator goes before each sentence but the first, so the text has none at its start
      // or end.
      if (k) s += rng_.chance(20) ? "\n" : " ";
      s += pick(rng_, kSentences);
    }
    if (rng_.chance(30)) {
      s += ' ';
      // The count of 1 to 3 is drawn once, then counted down.
      for (std::size_t k = 1 + rng_.below(3); k; --k) s += pick(rng_, kEmoji);
    }
    return s;
  }

  std::string stamp(std::string_view prefix, std::string_view ext) {
    std::string d = lav::format_date(now_.date());
    // Removes the hyphens from the date, leaving it as one run of digits in the file name.
    d.erase(std::remove(d.begin(), d.end(), '-'), d.end());
    char seq[8];
    // The remainder keeps the number to four digits, which fit in seq with the terminator: a
    // counter of 7 gives 0007 and 12345 gives 2345.
    std::snprintf(seq, sizeof seq, "%04u", static_cast<unsigned>(++media_seq_ % 10000));
    std::string s(prefix);
    s += d;
    s += "-WA";
    s += seq;
    s += '.';
    s += ext;
    return s;
  }

  // Draws one media reference in three steps: whether the file was left out, then its kind and
  // name, then a possible caption. A reference that is left out returns early and has neither a
  // file name nor a caption.
  lav::MediaRef media() {
    lav::MediaRef m;
    if (rng_.chance(8)) {  // "<Mídia oculta>": the export left the file out
      m.kind = rng_.chance(50) ? lav::MediaKind::image : lav::MediaKind::other;
      m.omitted = true;
      return m;
    }
    // The number of cases per kind sets its share: three in ten for voice notes, two in ten for
    // images, and one in ten for each of the others, with documents and other files sharing the
    // last.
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
        // Half of the audio files get a name with spaces and accents instead of the stamped form.
        // Both forms advance the same counter.
        m.filename = rng_.chance(50) ? stamp("AUD-", "mp3") : std::string("Gravação de áudio ") +
                                                                  std::to_string(media_seq_++ % 100) + ".m4a";
        break;
      default:
        if (rng_.chance(85)) {
          m.kind = lav::MediaKind::document;
          m.filename = std::string(pick(rng_, kDocuments));
        } else {
          m.kind = lav::MediaKind::other;
          m.filename = "contato-João Pedro.vcf";
        }
    }
    // Voice notes and stickers never get a caption; the test on the kind comes first, so no random
    // number is drawn for them.
    if (m.kind != lav::MediaKind::voice_note && m.kind != lav::MediaKind::sticker && rng_.chance(25))
      m.caption = std::string(pick(rng_, kCaptions));
    return m;
  }

  std::string system_text() {
    // Drawn before the switch, even for the text that names nobody. The second name in case 1 is a
    // separate draw and can be the same person.
    const std::string& a = some_author();
    switch (rng_.below(6)) {
      case 0:
        return "As mensagens e as chamadas são protegidas com a criptografia de ponta a ponta e ficam somente "
               "entre você e os participantes desta conversa.";
      case 1: return a + " adicionou " + some_author();
      case 2: return a + " saiu";
      case 3: return a + " mudou o nome do grupo para \"Família Souza 🏡\"";
      case 4: return a + " mudou a imagem deste grupo";
      default: return "O código de segurança de " + a + " mudou. Toque para saber mais.";
    }
  }

  // The random draws follow a fixed order: clock, section, type, content. Moving or adding one
  // changes every later message for the same seed.
  lav::Message next_message() {
    advance_clock();
    lav::Message m;
    m.timestamp = now_;
    // Merged conversations: the messages come in runs from one source.
    if (conv_.messages.size() % 4096 == 0) section_ = rng_.below(kSectionTitles.size() + 2);
    // A run lasts 4096 messages and the first message starts one. The draw gives 0 to 4 with three
    // titles, so 3 and 4, two runs in five on average, leave the section unset.
    if (section_ < kSectionTitles.size()) m.section = std::string(kSectionTitles[section_]);
    // One roll decides the type: 0 to 2 is a system line, 3 to 19 is media and the rest, 80 in
    // 100, is text. System lines get no author.
    std::size_t roll = rng_.below(100);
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
  // Starts as no section; the first message draws a new value in any case.
  std::size_t section_ = kSectionTitles.size();
};

// Used for the input text, for the round trip and as a timed contender, so a difference in bytes
// cannot come from different writer settings.
std::string write_compact(const lav::Conversation& c) {
  lav::json::Writer w(false);
  lav::write_conversation(w, c);
  return w.take();
}

// A conversation whose compact text is close to target_bytes.
lav::Conversation make_conversation(std::size_t target_bytes, std::uint64_t seed) {
  // Works out the message count from a sample. The size of the empty conversation is subtracted,
  // so per_message covers messages only. If they averaged 200 bytes, a target of 200,000,000 bytes
  // would give just under 1,000,000 messages. The result is close to the target, not exact, as
  // text lengths vary.
  constexpr std::size_t kSample = 20000;
  std::size_t count = kSample;
  {
    Generator g(seed);
    const std::size_t empty = write_compact(g.conversation()).size();
    g.add_messages(kSample);
    const double per_message = static_cast<double>(write_compact(g.conversation()).size() - empty) / kSample;
    if (target_bytes > empty) count = static_cast<std::size_t>(static_cast<double>(target_bytes - empty) / per_message);
  }
  // A new generator with the same seed starts over, so the final conversation opens with the same
  // messages as the sample. The sample itself was freed at the end of the block above.
  Generator g(seed);
  g.add_messages(std::max<std::size_t>(count, 1));
  // conversation() returns an lvalue reference; without the move the whole conversation would be
  // copied.
  return std::move(g.conversation());
}

// ---------------------------------------------------------------- timing

using Clock = std::chrono::steady_clock;

// Linux reports ru_maxrss in KiB, hence the division. It is the peak of the whole process, so it
// includes the other libraries' trees unless --only-ours is given.
long peak_rss_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

[[noreturn]] void usage(const char* argv0) {
  std::fprintf(stderr, "usage: %s [--mb N] [--reps N] [--seed N] [--only-ours] [--save FILE]\n", argv0);
  // Status 2 tells a wrong command line from a failed check, which gives 1.
  std::exit(2);
}

std::size_t first_difference(std::string_view a, std::string_view b) {
  // mismatch() is limited to the shorter text because it would otherwise read past the end of b.
  // If one text is the start of the other, the result is the shorter length: "ab" and "abc" give
  // 2.
  std::size_t n = std::min(a.size(), b.size());
  auto [pa, pb] = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
  (void)pb;
  return static_cast<std::size_t>(pa - a.begin());
}

}  // namespace

int main(int argc, char** argv) {
  double target_mb = 200;
  int reps = 9;
  std::uint64_t seed = 20240312;
  bool only_ours = false;
  const char* save = nullptr;
  for (int k = 1; k < argc; ++k) {
    std::string_view a = argv[k];
    // Takes the value after an option and moves k on, so the loop does not read that value as an
    // option. If nothing follows, usage() ends the program.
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
  // atof and atoi return 0 for text that is not a number, so such values end here too. At least
  // one round is needed, since the median and the minimum below read from the samples.
  if (target_mb <= 0 || reps < 1) usage(argv[0]);

  // ---- the text
  auto g0 = Clock::now();
  // Megabytes are 1,000,000 bytes here and in the MB/s column, while the peak memory is given in
  // MiB.
  lav::Conversation conv = make_conversation(static_cast<std::size_t>(target_mb * 1e6), seed);
  const std::string text = write_compact(conv);
  const double gen_secs = std::chrono::duration<double>(Clock::now() - g0).count();
  const double text_mb = static_cast<double>(text.size()) / 1e6;
  std::size_t media = 0, system = 0;
  for (const lav::Message& m : conv.messages) {
    media += m.media() != nullptr;
    system += std::holds_alternative<lav::SystemContent>(m.content);
  }
  std::printf("conversation: %zu participants, %zu messages (%zu media, %zu system), compact text %.1f MB "
              "(%zu bytes), built and written in %.2f s\n",
              conv.participants.size(), conv.messages.size(), media, system, text_mb, text.size(), gen_secs);
  std::printf("rounds: %d (freeing results not timed)\n", reps);
  if (save) {
    std::FILE* f = std::fopen(save, "wb");
    // The result of fclose is checked because buffered data may be written only then, so a full
    // disk can first show up there.
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
      std::perror(save);
      return 1;
    }
  }
  const std::size_t n_messages = conv.messages.size();
  // Each contender leaves its time here and the round loop reads it straight after the call. It is
  // separate from the return value, which carries the size to be checked.
  double last_secs = 0;

  // ---- round trip, byte for byte
  bool round_trip_ok = false;
  {
    // Both the text and the records are compared. If the writer left a field out, the two texts
    // could still be equal, and only the records would show the loss. A failure here is printed
    // and decides the exit status, but the timings still run.
    auto v = lav::json::parse(text);
    if (v) {
      auto back = lav::read_conversation(*v);
      if (back) {
        const std::string again = write_compact(*back);
        const bool same_text = again == text;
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

  // ---- the trees the writers start from, one per library
  const lav::json::Value our_dom = *lav::json::parse(text);
  // Both optionals stay empty with --only-ours; the code that reads them runs only without that
  // option.
  std::optional<nlohmann::json> nl_dom;
  // simdjson may read some bytes past the end of its input, so it gets its own padded copy, made
  // outside the timed part.
  std::optional<simdjson::padded_string> padded;
  // A simdjson element points into memory owned by its parser, and the next parse with that parser
  // overwrites it. sj_keep_parser therefore holds the tree for the writer rounds, while sj_parser
  // is used again by each timed read.
  simdjson::dom::parser sj_parser, sj_keep_parser;
  simdjson::dom::element sj_dom;
  std::string simdjson_impl;
  bool agree = true;
  if (!only_ours) {
    nl_dom = nlohmann::json::parse(text);
    padded.emplace(text);
    // simdjson chooses its implementation for the processor at run time; the name goes into the
    // contender's label because the speed depends on it.
    simdjson_impl = simdjson::get_active_implementation()->name();
    if (sj_keep_parser.parse(*padded).get(sj_dom) != simdjson::SUCCESS) {
      std::printf("simdjson could not read the text\n");
      return 1;
    }
    // The same tree from all three: the message count, and every 1000th
    // message whole, each library's element written out and read back by
    // nlohmann to be compared as values.
    const auto& nl_msgs = nl_dom->at("messages");
    simdjson::dom::array sj_msgs;
    const lav::json::Value* our_msgs = our_dom.find("messages");
    // The order of the tests matters: the array is read only after it is known to be there, and
    // sj_msgs is filled before its size is asked for.
    agree = our_msgs && our_msgs->is_array() && sj_dom["messages"].get(sj_msgs) == simdjson::SUCCESS &&
            our_msgs->as_array().size() == n_messages && nl_msgs.size() == n_messages && sj_msgs.size() == n_messages;
    std::size_t sampled = 0;
    for (std::size_t i = 0; agree && i < n_messages; i += 1000, ++sampled) {
      simdjson::dom::element e;
      // Values are compared, not texts, since the libraries may order keys or write numbers
      // differently and still mean the same.
      agree = sj_msgs.at(i).get(e) == simdjson::SUCCESS &&
              nlohmann::json::parse(lav::json::to_compact(our_msgs->as_array()[i])) == nl_msgs[i] &&
              nlohmann::json::parse(simdjson::to_string(e)) == nl_msgs[i];
      if (!agree) std::printf("the readers disagree on message %zu\n", i);
    }
    // The writers' texts, read back, are the same value.
    const nlohmann::json from_ours = nlohmann::json::parse(lav::json::to_compact(our_dom));
    const bool writers_agree = from_ours == *nl_dom && nlohmann::json::parse(nl_dom->dump()) == *nl_dom &&
                               nlohmann::json::parse(simdjson::to_string(sj_dom)) == *nl_dom &&
                               nlohmann::json::parse(write_compact(conv)) == *nl_dom;
    if (!writers_agree) std::printf("the writers' texts differ in value\n");
    agree = agree && writers_agree;
    std::printf("same result: %zu messages in all three trees, %zu sampled messages alike; the four writers' "
                "texts read back to the same value: %s\n",
                n_messages, sampled, agree ? "yes" : "NO");
    if (!agree) return 1;
  }

  // ---- interleaved rounds
  struct Contender {
    std::string what;
    // Selects the check after each run: a reader must return the exact message count, a writer
    // only a size above 0.
    bool reader;
    std::function<std::size_t()> run;  // timed; returns the size of its result (checked)
    // One entry per round in round order, so the same index in two contenders belongs to the same
    // round.
    std::vector<double> secs;
  };
  // The order of the entries matters, as the reports below use fixed positions: 0 to 2 are the
  // readers and 3 to 5 the tree writers, each with ours first, then nlohmann, then simdjson. With
  // --only-ours there are just three entries, so those reports are skipped.
  std::vector<Contender> cs;
  cs.push_back({"lav::json::parse -> Value", true, [&]() -> std::size_t {
                  auto t0 = Clock::now();
                  auto r = lav::json::parse(text);
                  // The clock stops while the result is still alive; it is freed when the lambda
                  // returns, outside the measured time. The other contenders do the same.
                  last_secs = std::chrono::duration<double>(Clock::now() - t0).count();
                  if (!r) std::exit(1);
                  return r->find("messages")->as_array().size();
                }, {}});
  if (!only_ours) {
    cs.push_back({"nlohmann::json::parse", true, [&]() -> std::size_t {
                    auto t0 = Clock::now();
                    auto j = nlohmann::json::parse(text);
                    last_secs = std::chrono::duration<double>(Clock::now() - t0).count();
                    return j.at("messages").size();
                  }, {}});
    cs.push_back({"simdjson dom::parser::parse (" + simdjson_impl + ")", true, [&]() -> std::size_t {
                    auto t0 = Clock::now();
                    simdjson::dom::element doc;
                    // The parser keeps its buffers between rounds, so the first round also pays
                    // for allocating them. The error is looked at only after the clock has
                    // stopped.
                    const auto err = sj_parser.parse(*padded).get(doc);
                    last_secs = std::chrono::duration<double>(Clock::now() - t0).count();
                    simdjson::dom::array msgs;
                    if (err != simdjson::SUCCESS || doc["messages"].get(msgs) != simdjson::SUCCESS) std::exit(1);
                    return msgs.size();
                  }, {}});
  }
  cs.push_back({"lav::json::to_compact(Value)", false, [&]() -> std::size_t {
                  auto t0 = Clock::now();
                  const std::string out = lav::json::to_compact(our_dom);
                  last_secs = std::chrono::duration<double>(Clock::now() - t0).count();
                  return out.size();
                }, {}});
  if (!only_ours) {
    cs.push_back({"nlohmann::json::dump()", false, [&]() -> std::size_t {
                    auto t0 = Clock::now();
                    const std::string out = nl_dom->dump();
                    last_secs = std::chrono::duration<double>(Clock::now() - t0).count();
                    return out.size();
                  }, {}});
    cs.push_back({"simdjson::to_string(element)", false, [&]() -> std::size_t {
                    auto t0 = Clock::now();
                    const std::string out = simdjson::to_string(sj_dom);
                    last_secs = std::chrono::duration<double>(Clock::now() - t0).count();
                    return out.size();
                  }, {}});
  }
  // Goes straight from the records to text without a tree. The other libraries have no matching
  // step, so it appears in the table but in none of the ratios.
  cs.push_back({"lav::write_conversation (records -> text)", false, [&]() -> std::size_t {
                  auto t0 = Clock::now();
                  const std::string out = write_compact(conv);
                  last_secs = std::chrono::duration<double>(Clock::now() - t0).count();
                  return out.size();
                }, {}});

  std::printf("\n%d rounds, each contender once per round in this order:", reps);
  for (const auto& c : cs) std::printf(" [%s]", c.what.c_str());
  std::printf("\n");
  for (int k = 0; k < reps; ++k) {
    for (auto& c : cs) {
      const std::size_t got = c.run();
      if (c.reader ? got != n_messages : got == 0) {
        std::printf("%s: wrong result\n", c.what.c_str());
        return 1;
      }
      c.secs.push_back(last_secs);
    }
    // Each ratio uses two times from the same round: 0.5 s for ours and 1.5 s for nlohmann print
    // as 3.00x.
    if (!only_ours) {
      // Readers: theirs over ours; writers: theirs over our tree writer.
      std::printf("  round %d: parse ours %.3f s, nlohmann %.2fx, simdjson %.2fx; write ours %.3f s, nlohmann "
                  "%.2fx, simdjson %.2fx\n",
                  k + 1, cs[0].secs[k], cs[1].secs[k] / cs[0].secs[k], cs[2].secs[k] / cs[0].secs[k], cs[3].secs[k],
                  cs[4].secs[k] / cs[3].secs[k], cs[5].secs[k] / cs[3].secs[k]);
    }
  }

  // Sorts its own copy, so the samples keep their round order for the ratios. Nine rounds give the
  // fifth value; an even count gives the mean of the middle two.
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  std::printf("\n  %-52s %10s %9s %9s\n", "", "med. MB/s", "med. s", "best s");
  for (const auto& c : cs) {
    const double med = median(c.secs);
    // Throughput is based on the size of the common input text, for writers too, so the rows
    // compare directly even if one writer's output is longer. 200 MB in 0.5 s is 400 MB/s.
    std::printf("  %-52s %10.1f %9.3f %9.3f\n", c.what.c_str(), text_mb / med, med,
                *std::min_element(c.secs.begin(), c.secs.end()));
  }
  if (!only_ours) {
    // The ratio is taken round by round and the median comes after, so a slow moment that hits
    // both libraries in one round largely cancels out. The result can differ from the ratio of the
    // two medians in the table.
    const auto ratio_line = [&](const char* name, std::size_t theirs, std::size_t ours) {
      std::vector<double> r;
      for (int k = 0; k < reps; ++k) r.push_back(cs[theirs].secs[k] / cs[ours].secs[k]);
      std::printf("  %-44s median %.2fx (range %.2fx to %.2fx over %d rounds)\n", name, median(r),
                  *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()), reps);
    };
    std::printf("\ntheir time over ours (above 1: ours is faster), library against library:\n");
    ratio_line("parse: nlohmann / ours", 1, 0);
    ratio_line("parse: simdjson DOM / ours", 2, 0);
    ratio_line("write: nlohmann dump / ours to_compact", 4, 3);
    ratio_line("write: simdjson to_string / ours to_compact", 5, 3);
  }
  std::printf("\nround trip (parse -> read_conversation -> write_conversation, byte for byte): %s\n",
              round_trip_ok ? "OK" : "FAIL");
  std::printf("peak RSS: %ld MiB\n", peak_rss_mib());
  // A disagreement between the libraries has already returned 1 above, so only the round trip is
  // left to decide the status.
  return round_trip_ok ? 0 : 1;
}
