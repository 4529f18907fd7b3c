// Writes a Telegram Desktop single-chat export "result.json" of about the
// requested size: a group of a dozen members over some years, with plain and
// formatted texts, replies, photos, voice messages, files, stickers, omitted
// files and service records, laid out as the exporter writes them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Builds the JSON as text, one message per pass of the loop in main, until the size asked for is
// reached. One Rng with a fixed start value drives the content, so equal sizes give equal files
// and an added draw changes what follows it. A percentage draw selects service record, media kind
// or plain text; a later step writes the text part and closes the object. The text collects in a
// buffer written out in pieces, so memory does not grow with the file.
struct Rng {
  // Must not be zero: the shifts and xors would then yield zero forever.
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

const char* const kNames[] = {"Ana Souza",     "Bruno Lima",   "Carla Dias",     "Daniel Rocha",
                              "Érica Martins", "Fábio Nunes",  "Gabriela Alves", "Hugo Pereira",
                              "Inês Costa",    "João Ribeiro", "Karina Melo",    "Luís Araújo"};
// These strings, like the names, are pasted into the JSON without escaping, so they must hold no
// quote, backslash or control character.
const char* const kWords[] = {"olá",        "bom",    "dia",       "reunião", "amanhã",    "cartório", "documento",
                              "assinatura", "prazo",  "contrato",  "ok",      "combinado", "obrigado", "até",
                              "logo",       "então",  "vamos",     "ver",     "isso",      "depois",   "não",
                              "sim",        "talvez", "pagamento", "recibo"};

std::string words(Rng& r, unsigned n) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kWords[r.below(sizeof kWords / sizeof *kWords)];
  }
  return s;
}

// Needs v below 100, since a larger value makes the first character something other than a digit.
void two(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

// Civil date of a day count since 1970-01-01.
void civil(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  // Moves the start to 0000-03-01, so that a leap day comes last in its year. Day 18262
  // (2020-01-01) becomes 737730.
  z += 719468;
  // An era is 400 years or 146097 days; the subtraction makes the division round down for negative
  // z too. 737730 gives era 5 and day 7245 of it.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 306 of the year gives mp 10, which becomes January, day 1.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they add one: 19 + 2000 + 1 =
  // 2020.
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Expects a time from 1970 on, as a negative remainder would not fit the unsigned seconds. The
// result is in UTC.
std::string date_text(std::int64_t unix) {
  int y;
  unsigned m, d;
  civil(unix / 86400, y, m, d);
  const unsigned secs = static_cast<unsigned>(unix % 86400);
  std::string out = std::to_string(y) + "-";
  two(out, m);
  out += '-';
  two(out, d);
  out += 'T';
  two(out, secs / 3600);
  out += ':';
  two(out, secs / 60 % 60);
  out += ':';
  two(out, secs % 60);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.json MB\n", argv[0]);
    return 2;
  }
  const double target = std::atof(argv[2]) * 1e6;
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  Rng r;
  std::string out =
      "{\n \"name\": \"Família e cartório\",\n \"type\": \"private_supergroup\",\n \"id\": 1234567890,\n"
      " \"messages\": [\n";
  std::int64_t unix = 1577836800;  // 2020-01-01
  std::size_t written = 0;
  std::uint64_t id = 1;
  const unsigned n_names = sizeof kNames / sizeof *kNames;
  for (;;) {
    unix += 5 + r.below(600);
    const unsigned who = r.below(n_names);
    const std::string from = kNames[who];
    const std::string from_id = "user" + std::to_string(1000000 + who * 7919);
    // From here on id is already the next message's, so the file names below carry this message's
    // id plus one.
    std::string m = "  {\n   \"id\": " + std::to_string(id++) + ",\n";
    // Out of 100: 0-2 service, 10-17 photo, 18-25 voice, 26-28 PDF, 29 omitted file, 30 sticker;
    // the rest have text only.
    const unsigned pick = r.below(100);
    if (pick < 3) {
      m += "   \"type\": \"service\",\n   \"date\": \"" + date_text(unix) + "\",\n   \"date_unixtime\": \"" +
           std::to_string(unix) + "\",\n   \"actor\": \"" + from + "\",\n   \"actor_id\": \"" + from_id + "\",\n";
      if (pick == 0)
        m += "   \"action\": \"phone_call\",\n   \"duration_seconds\": " + std::to_string(r.below(900)) + ",\n";
      else
        m += "   \"action\": \"invite_members\",\n   \"members\": [\n    \"" + std::string(kNames[r.below(n_names)]) +
             "\"\n   ],\n";
      m += "   \"text\": \"\",\n   \"text_entities\": []\n  }";
    } else {
      m += "   \"type\": \"message\",\n   \"date\": \"" + date_text(unix) + "\",\n   \"date_unixtime\": \"" +
           std::to_string(unix) + "\",\n   \"from\": \"" + from + "\",\n   \"from_id\": \"" + from_id + "\",\n";
      if (pick < 10) m += "   \"reply_to_message_id\": " + std::to_string(id > 10 ? id - 1 - r.below(9) : 1) + ",\n";
      if (pick >= 10 && pick < 18) {
        m += "   \"photo\": \"photos/photo_" + std::to_string(id) + "@" + date_text(unix).substr(0, 10) +
             ".jpg\",\n   \"photo_file_size\": " + std::to_string(40000 + r.below(200000)) +
             ",\n   \"width\": 1280,\n   \"height\": 960,\n";
      } else if (pick >= 18 && pick < 26) {
        m += "   \"file\": \"voice_messages/audio_" + std::to_string(id) +
             ".ogg\",\n   \"file_size\": " + std::to_string(5000 + r.below(90000)) +
             ",\n   \"media_type\": \"voice_message\",\n   \"mime_type\": \"audio/ogg\",\n   \"duration_seconds\": " +
             std::to_string(1 + r.below(120)) + ",\n";
      } else if (pick >= 26 && pick < 29) {
        m += "   \"file\": \"files/documento_" + std::to_string(id) +
             ".pdf\",\n   \"file_size\": 123456,\n   \"mime_type\": \"application/pdf\",\n";
      } else if (pick == 29) {
        m += "   \"file\": \"(File not included. Change data exporting settings to download.)\",\n   \"file_size\": "
             "9000000,\n   \"media_type\": \"video_file\",\n   \"mime_type\": \"video/mp4\",\n";
      } else if (pick == 30) {
        m += "   \"file\": \"stickers/sticker_" + std::to_string(r.below(50)) +
             ".webp\",\n   \"media_type\": \"sticker\",\n   \"sticker_emoji\": \"👍\",\n   \"mime_type\": "
             "\"image/webp\",\n";
      }
      // About two thirds of the media messages get an empty text; the others go on to the branches
      // below and carry a caption.
      if (pick >= 10 && pick <= 30 && r.below(3) != 0) {
        m += "   \"text\": \"\",\n   \"text_entities\": []\n  }";
      } else if (pick % 5 == 0) {
        // The blanks around the bold part sit in the plain pieces, in both text and text_entities,
        // so each joins to the same sentence.
        const std::string a = words(r, 3 + r.below(6)), b = words(r, 1 + r.below(3)), c = words(r, 2 + r.below(8));
        m += "   \"text\": [\n    \"" + a + " \",\n    {\n     \"type\": \"bold\",\n     \"text\": \"" + b +
             "\"\n    },\n    \" " + c +
             "\"\n   ],\n   \"text_entities\": [\n    {\n     \"type\": \"plain\",\n"
             "     \"text\": \"" +
             a + " \"\n    },\n    {\n     \"type\": \"bold\",\n     \"text\": \"" + b +
             "\"\n    },\n    {\n     \"type\": \"plain\",\n     \"text\": \" " + c + "\"\n    }\n   ]\n  }";
      } else {
        const std::string t = words(r, 2 + r.below(20));
        m += "   \"text\": \"" + t +
             "\",\n   \"text_entities\": [\n    {\n     \"type\": \"plain\",\n     \"text\": \"" + t +
             "\"\n    }\n   ]\n  }";
      }
    }
    out += m;
    // Counts flushed and buffered bytes together. Leaving before the comma keeps the array valid
    // JSON, and one message is written even for size 0.
    if (static_cast<double>(written + out.size()) >= target) break;
    out += ",\n";
    if (out.size() > (1u << 20)) {
      written += std::fwrite(out.data(), 1, out.size(), f);
      out.clear();
    }
  }
  out += "\n ]\n}\n";
  written += std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
  // id started at 1 and points past the last message.
  std::printf("%s: %.1f MB, %llu messages\n", argv[1], static_cast<double>(written) / 1e6,
              static_cast<unsigned long long>(id - 1));
  return 0;
}
