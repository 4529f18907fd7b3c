// Writes a generated WhatsApp chat text of about the size asked for (in MB,
// default 100) to the named file: both line styles (dash lines of Android
// exports, bracketed lines of iPhone exports with U+200E before "[" and
// U+202F before "AM"/"PM"), multi-line messages, attachments in both
// markers, omitted media, system lines, phone and named authors, accents and
// emoji. The text is the same for the same size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Builds one message per pass of the loop in main and writes it whole, until the bytes written
// reach the target. A clock made of year, month, day and minute never moves back, the message
// counter n picks the line style, clock form and attachment number, and the Rng makes the other
// choices. Because all draws come from one sequence, adding a draw or changing the length of a
// word list alters the text that follows.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

const std::vector<std::string> kAuthors{
    "Ana Souza", "Bruno Lima", "Carla", "Dr. Jos\u00e9 Ant\u00f4nio", "\u00c9rica M.", "+55 11 91234-5678",
    "+55 21 99876-5432", "Tabeli\u00e3o", "Jo\u00e3o Pedro", "+55\u00a031\u00a098765\u00a04321",
};
const std::vector<std::string> kWords{
    "bom",    "dia",       "contrato", "cl\u00e1usula", "assinatura", "cart\u00f3rio", "reuni\u00e3o", "amanh\u00e3",
    "valor",  "pagamento", "im\u00f3vel", "escritura",  "prazo",      "ent\u00e3o",    "certo",       "obrigado",
    "por",    "favor",     "enviar",   "documento",     "at\u00e9",    "hoje",          "combinado",   "n\u00e3o",
    "sim",    "talvez",    "o",        "a",             "de",          "que",           "para",        "com",
    "\U0001F44D", "\U0001F600", "\u2764\ufe0f", "ok", "R$", "1.500,00", "vistoria", "chaves",
};
// None of these has a colon and blank, the mark that parts author from text in the other lines.
const std::vector<std::string> kSystem{
    "As mensagens e as liga\u00e7\u00f5es s\u00e3o protegidas com a criptografia de ponta a ponta.",
    "Ana Souza adicionou Bruno Lima", "Carla saiu", "Chamada de voz perdida",
    "Jo\u00e3o Pedro mudou o nome do grupo para \"Venda do apartamento\"",
};

void words(Rng& r, std::string& out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.push_back(' ');
    out += kWords[r.below(kWords.size())];
  }
}

// Pads to two digits and holds only for v below 100.
void two(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT [MB]\n", argv[0]);
    return 2;
  }
  const double mb = argc > 2 ? std::atof(argv[2]) : 100.0;
  const std::size_t target = static_cast<std::size_t>(mb * 1e6);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  Rng r{0x9E3779B97F4A7C15ull};
  std::string out;
  std::size_t written = 0;
  unsigned year = 2019, month = 1, day = 1, minute_of_day = 7 * 60;
  std::uint64_t n = 0;
  // Checked between messages, so none is cut and the file runs past the target by less than one
  // message; a size of 0 leaves it empty.
  while (written < target) {
    out.clear();
    minute_of_day += static_cast<unsigned>(r.below(7));
    if (minute_of_day >= 24 * 60) {
      // Keeps the overshoot: 23:58 plus 5 minutes gives 1443, which becomes 00:03 of the next day.
      minute_of_day -= 24 * 60;
      // Stopping at 28 gives dates valid in each month without a table of month lengths.
      if (++day > 28) {
        day = 1;
        if (++month > 12) month = 1, ++year;
      }
    }
    // The seconds are drawn afresh, so two messages in the same minute can show them in descending
    // order. Dash lines draw them too but do not print them.
    const unsigned h = minute_of_day / 60, mi = minute_of_day % 60, s = static_cast<unsigned>(r.below(60));
    const bool iphone = (n / 5000) % 2 == 1;  // runs of each style, as when two exports are joined
    if (iphone) {
      out += "\u200e[";
      two(out, day);
      out.push_back('/');
      two(out, month);
      out.push_back('/');
      out += std::to_string(year);
      out += ", ";
      if (n % 3 == 0) {
        // Hour 0 becomes 12 AM, 12 stays 12 PM and 15 becomes 3 PM.
        const unsigned h12 = h % 12 == 0 ? 12 : h % 12;
        out += std::to_string(h12);
        out.push_back(':');
        two(out, mi);
        out.push_back(':');
        two(out, s);
        out += h < 12 ? "\u202fAM" : "\u202fPM";
      } else {
        two(out, h);
        out.push_back(':');
        two(out, mi);
        out.push_back(':');
        two(out, s);
      }
      out += "] ";
    } else {
      two(out, day);
      out.push_back('/');
      two(out, month);
      out.push_back('/');
      out += std::to_string(year);
      out.push_back(' ');
      two(out, h);
      out.push_back(':');
      two(out, mi);
      out += " - ";
    }
    // Out of 100: 0-2 system line, 3-10 attachment, 11-13 omitted media, the rest text, of which
    // 88-99 run over several lines.
    const std::size_t pick = r.below(100);
    if (pick < 3) {
      out += kSystem[r.below(kSystem.size())];
      out.push_back('\n');
    } else {
      out += kAuthors[r.below(kAuthors.size())];
      out += ": ";
      if (pick < 11) {
        const char* kinds[] = {"PTT", "IMG", "VID", "STK", "DOC"};
        const char* exts[] = {"opus", "jpg", "mp4", "webp", "pdf"};
        // One index for both arrays pairs each kind with its extension, as IMG with jpg.
        const std::size_t k = r.below(5);
        char name[64];
        // n % 10000 keeps four digits, so the number starts again after 10000 messages.
        std::snprintf(name, sizeof name, "%s-%04u%02u%02u-WA%04u.%s", kinds[k], year, month, day,
                      static_cast<unsigned>(n % 10000), exts[k]);
        if (iphone) {
          out += "\u200e<anexado: ";
          out += name;
          out += ">";
          if (r.below(3) == 0) {
            out.push_back(' ');
            words(r, out, 1 + r.below(6));
          }
        } else {
          out += name;
          out += " (arquivo anexado)";
        }
        out.push_back('\n');
      } else if (pick < 14) {
        out += iphone ? "\u200e\u00e1udio omitido\n" : "<M\u00eddia omitida>\n";
      } else {
        words(r, out, 2 + r.below(14));
        out.push_back('\n');
        if (pick >= 88) {  // multi-line messages, sometimes with an empty line
          const std::size_t extra = 1 + r.below(4);
          // These lines carry no date or author, which is what makes them part of the message
          // above.
          for (std::size_t i = 0; i < extra; ++i) {
            if (r.below(5) == 0) out.push_back('\n');
            words(r, out, 1 + r.below(12));
            out.push_back('\n');
          }
        }
      }
    }
    std::fwrite(out.data(), 1, out.size(), f);
    written += out.size();
    ++n;
  }
  std::fclose(f);
  // n counts messages, so one spread over several lines counts once.
  std::fprintf(stderr, "wrote %zu bytes, %llu message lines\n", written, static_cast<unsigned long long>(n));
  return 0;
}
