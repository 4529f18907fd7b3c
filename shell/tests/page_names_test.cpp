// The names the pages of ui/ use against the rows the program has: every
// command a page calls and each argument key it passes, every shell
// operation it asks (and the page script sends), every event it listens
// to; and the settings page's copy of the defaults against Settings{}.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "asset_pack.hpp"
#include "core/files.hpp"
#include "app/events.hpp"
#include "shell/bridge.hpp"
#include "shell/operations.hpp"

namespace lav::shell {
namespace {

namespace fs = std::filesystem;

// The events the pages may listen to: the program's rows and the shell's.
std::set<std::string> event_names() {
  std::set<std::string> names;
  for (std::string_view n : kEventNames) names.emplace(n);
  for (std::string_view n : kShellEventNames) names.emplace(n);
  return names;
}

// A JavaScript token, as much as the checks need: names, strings (the
// text between the quotes; a template's text without its substitutions)
// and single punctuation characters. Comments, numbers and regular
// expressions are passed over.
struct Token {
  enum Kind { Name, String, Number, Punct } kind;
  std::string text;
  int line;
};

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

std::vector<Token> tokens(std::string_view s) {
  std::vector<Token> out;
  int line = 1;
  std::size_t i = 0;
  auto regex_may_start = [&] {
    if (out.empty()) return true;
    const Token& t = out.back();
    if (t.kind == Token::Name) return t.text == "return" || t.text == "typeof";
    if (t.kind == Token::Punct) return t.text != ")" && t.text != "]" && t.text != "}";
    return false;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') ++line;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (s.substr(i, 2) == "//") {
      i = std::min(s.find('\n', i), s.size());
    } else if (s.substr(i, 2) == "/*") {
      const std::size_t end = std::min(s.find("*/", i + 2), s.size());
      line += static_cast<int>(std::count(s.begin() + i, s.begin() + end, '\n'));
      i = end + 2;
    } else if (c == '\'' || c == '"' || c == '`') {
      std::string text;
      for (++i; i < s.size() && s[i] != c; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
          text += s[++i];
          continue;
        }
        if (s[i] == '\n') ++line;
        if (c == '`' && s.substr(i, 2) == "${") {
          // A substitution: its code is passed over whole.
          int depth = 0;
          for (; i < s.size(); ++i) {
            if (s[i] == '{') ++depth;
            if (s[i] == '}' && --depth == 0) break;
          }
          continue;
        }
        text += s[i];
      }
      ++i;
      out.push_back({Token::String, text, line});
    } else if (c == '/' && regex_may_start()) {
      bool in_class = false;
      for (++i; i < s.size() && s[i] != '\n'; ++i) {
        if (s[i] == '\\') {
          ++i;
        } else if (s[i] == '[') {
          in_class = true;
        } else if (s[i] == ']') {
          in_class = false;
        } else if (s[i] == '/' && !in_class) {
          break;
        }
      }
      for (++i; i < s.size() && name_char(s[i]);) ++i;
    } else if (name_char(c)) {
      const std::size_t start = i;
      while (i < s.size() && name_char(s[i])) ++i;
      const bool digit = c >= '0' && c <= '9';
      out.push_back({digit ? Token::Number : Token::Name, std::string(s.substr(start, i - start)), line});
    } else {
      out.push_back({Token::Punct, std::string(1, c), line});
      ++i;
    }
  }
  return out;
}

bool is(const std::vector<Token>& t, std::size_t i, Token::Kind kind, std::string_view text = {}) {
  return i < t.size() && t[i].kind == kind && (text.empty() || t[i].text == text);
}

// The index just after the bracket that closes the one at `open`.
std::size_t after_closing(const std::vector<Token>& t, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < t.size(); ++i) {
    if (t[i].kind != Token::Punct) continue;
    const char c = t[i].text[0];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && --depth == 0) return i + 1;
  }
  return t.size();
}

// The keys of the object literal whose "{" is at `open`; none with `ok`
// false when it spreads another object, whose keys can't be read.
std::vector<std::string> object_keys(const std::vector<Token>& t, std::size_t open, bool& ok) {
  std::vector<std::string> keys;
  ok = true;
  const std::size_t end = after_closing(t, open) - 1;
  for (std::size_t i = open + 1; i < end;) {
    if (is(t, i, Token::Punct, ".")) ok = false;
    if (t[i].kind == Token::Name || t[i].kind == Token::String) keys.push_back(t[i].text);
    // On to the next member at this depth.
    while (i < end && !is(t, i, Token::Punct, ",")) {
      const bool opens = t[i].kind == Token::Punct && std::string_view("([{").find(t[i].text[0]) != std::string_view::npos;
      i = opens ? after_closing(t, i) : i + 1;
    }
    ++i;
  }
  return keys;
}

// A call found in a page: what it names, the keys of the object literals
// among its arguments, where it is.
struct Use {
  std::string file;
  int line = 0;
  std::string name;
  std::vector<std::string> keys;
  std::string fault;  // what can't be read, if anything
};

struct PageUses {
  std::vector<Use> commands, operations, events;
};

// The parameter the pages' own forwarding functions pass a name by.
constexpr std::string_view kForwardedName = "nome";

// The calls of one script: commands as comando('name', {...}) or chamar(...)
// (the save key's own forwarder); the shell's operations as
// dialogo.x(...) and janela.x(...); events as ouvir('name', ...).
void collect(const std::string& file, std::string_view script, PageUses& uses) {
  const std::vector<Token> t = tokens(script);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Token::Name || !is(t, i + 1, Token::Punct, "(")) continue;
    if (i > 0 && is(t, i - 1, Token::Name, "function")) continue;
    const std::string& fn = t[i].text;
    const bool member = i >= 2 && is(t, i - 1, Token::Punct, ".") && t[i - 2].kind == Token::Name;
    const std::string object = member ? t[i - 2].text : std::string();
    Use use{file, t[i].line, {}, {}, {}};
    std::vector<Use>* into = nullptr;
    std::size_t args = i + 2;
    if (fn == "comando" || fn == "chamar" || fn == "ouvir") {
      into = fn == "ouvir" ? &uses.events : &uses.commands;
      if (is(t, args, Token::Name, kForwardedName)) continue;
      if (!is(t, args, Token::String)) {
        use.fault = "o nome não é um texto literal";
        into->push_back(std::move(use));
        continue;
      }
      use.name = t[args++].text;
      if (into == &uses.events) {
        into->push_back(std::move(use));
        continue;
      }
    } else if (member && (object == "dialogo" || object == "janela") && fn != "aoFalharCriacao") {
      into = &uses.operations;
      use.name = object + "." + fn;
    } else {
      continue;
    }
    // The object literals among the arguments, up to the closing ")".
    const std::size_t end = after_closing(t, i + 1) - 1;
    for (std::size_t a = args; a < end;) {
      const bool argument_starts = is(t, a - 1, Token::Punct, "(") || is(t, a - 1, Token::Punct, ",");
      if (is(t, a, Token::Punct, "{") && argument_starts) {
        bool ok = true;
        for (std::string& k : object_keys(t, a, ok)) use.keys.push_back(std::move(k));
        if (!ok) use.fault = "argumentos espalhados de outro objeto";
        a = after_closing(t, a);
      } else if (t[a].kind == Token::Punct && std::string_view("([").find(t[a].text[0]) != std::string_view::npos) {
        a = after_closing(t, a);
      } else {
        if (into == &uses.commands && t[a].kind == Token::Name) use.fault = "argumentos que não são um objeto literal";
        ++a;
      }
    }
    into->push_back(std::move(use));
  }
}

std::string read_text(const fs::path& p) {
  auto text = read_file(p, std::size_t{1} << 24);
  EXPECT_TRUE(text) << p;
  return text ? *text : std::string();
}

const fs::path kUi = fs::path(LAVRATO_SOURCE_DIR) / "ui";

// Every script of the pages: each ".js" file whole, each page's inline
// scripts.
std::vector<std::pair<std::string, std::string>> page_scripts() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const fs::directory_entry& e : fs::directory_iterator(kUi)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() == ".js") out.emplace_back(name, read_text(e.path()));
    if (e.path().extension() == ".html")
      for (std::string& s : asset_pack::inline_scripts(read_text(e.path()))) out.emplace_back(name, std::move(s));
  }
  return out;
}

PageUses uses_of(const std::vector<std::pair<std::string, std::string>>& scripts) {
  PageUses uses;
  for (const auto& [file, text] : scripts) collect(file, text, uses);
  return uses;
}

std::string where(const Use& u) { return u.file + ":" + std::to_string(u.line) + " " + u.name; }

// The faults of the uses against the rows: `declared` gives a name's
// argument keys, none when no row has it.
template <class Declared>
std::vector<std::string> faults(const std::vector<Use>& uses, Declared declared) {
  std::vector<std::string> out;
  for (const Use& u : uses) {
    if (!u.fault.empty()) out.push_back(where(u) + ": " + u.fault);
    if (u.name.empty()) continue;
    const std::optional<std::vector<std::string_view>> keys = declared(u.name);
    if (!keys) {
      out.push_back(where(u) + ": nenhuma linha tem este nome");
      continue;
    }
    for (const std::string& k : u.keys)
      if (std::find(keys->begin(), keys->end(), k) == keys->end())
        out.push_back(where(u) + ": a linha não declara o argumento " + k);
  }
  return out;
}

std::vector<std::string_view> keys_of(const std::vector<ArgInfo>& args) {
  std::vector<std::string_view> out;
  for (const ArgInfo& a : args) out.push_back(a.key);
  return out;
}

// The names each page uses, against the command table, the shell's rows
// and the events; empty when all is well.
std::vector<std::string> name_faults(const std::vector<std::pair<std::string, std::string>>& scripts) {
  const PageUses uses = uses_of(scripts);
  const std::vector<CommandSpec> commands = command_table();
  const std::vector<OperationRow> operations = operation_table();
  auto row_keys = [&](Reached reached, const std::string& name) -> std::optional<std::vector<std::string_view>> {
    for (const OperationRow& r : operations)
      if (r.reached == reached && r.name == name) return keys_of(r.args);
    return std::nullopt;
  };
  std::vector<std::string> out = faults(uses.commands, [&](const std::string& name) {
    for (const CommandSpec& c : commands)
      if (c.name == name) return std::optional(keys_of(c.args));
    return row_keys(Reached::Command, name);
  });
  for (std::string& f : faults(uses.operations, [&](const std::string& name) { return row_keys(Reached::Operation, name); }))
    out.push_back(std::move(f));
  const std::set<std::string> events = event_names();
  for (std::string& f : faults(uses.events, [&](const std::string& name) {
         return events.count(name) ? std::optional(std::vector<std::string_view>{}) : std::nullopt;
       }))
    out.push_back(std::move(f));
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST(PageNames, EveryNameAPageUsesHasItsRow) {
  const auto scripts = page_scripts();
  const PageUses uses = uses_of(scripts);
  // The scan finds what the pages do (a scan that finds nothing proves nothing).
  EXPECT_GT(uses.commands.size(), 40u);
  EXPECT_GT(uses.operations.size(), 10u);
  EXPECT_GT(uses.events.size(), 15u);
  EXPECT_EQ(joined(name_faults(scripts)), "");
}

TEST(PageNames, AWrongNameOrKeyIsFound) {
  const std::vector<std::pair<std::string, std::string>> scripts{
      {"a.js", "comando('get_settings');\n"
               "comando('gerar', { formato, pasta: p, 'modo': 1 });\n"
               "comando('nao_existe', {});\n"
               "comando(qual);\n"
               "comando('set_titulo', { titulo: 'x', ...extra });\n"
               "shell.janela.criar('dlg-x', { pagina: 'x.html', largura: f(1, { a: 2 }) });\n"
               "shell.janela.sumir('dlg-x');\n"
               "dialogo.abrir({ titulo: 't', multiplos: true });\n"
               "ouvir('degravacao://progress', f);\n"
               "ouvir('degravacao://progresso', f);\n"
               "// comando('comentado');\n"
               "const r = /comando('barra')/g; const s = `comando('texto') ${ comando('app_info') }`;\n"},
  };
  EXPECT_EQ(joined(name_faults(scripts)),
            "a.js:2 gerar: a linha não declara o argumento modo\n"
            "a.js:3 nao_existe: nenhuma linha tem este nome\n"
            "a.js:4 : o nome não é um texto literal\n"
            "a.js:5 set_titulo: argumentos espalhados de outro objeto\n"
            "a.js:7 janela.sumir: nenhuma linha tem este nome\n"
            "a.js:8 dialogo.abrir: a linha não declara o argumento multiplos\n"
            "a.js:10 degravacao://progresso: nenhuma linha tem este nome\n");
}

TEST(PageNames, ThePageScriptSendsOnlyOperationsOfRows) {
  // The script's own messages: "op" is "comando" or an operation's name.
  const std::vector<Token> t = tokens(read_text(fs::path(LAVRATO_SOURCE_DIR) / "shell" / "src" / "page_script.js"));
  const std::vector<OperationRow> operations = operation_table();
  std::set<std::string> sent;
  for (std::size_t i = 0; i + 2 < t.size(); ++i)
    if (is(t, i, Token::Name, "op") && is(t, i + 1, Token::Punct, ":") && is(t, i + 2, Token::String))
      sent.insert(t[i + 2].text);
  EXPECT_TRUE(sent.count("comando"));
  sent.erase("comando");
  EXPECT_GE(sent.size(), 8u);
  for (const std::string& op : sent)
    EXPECT_TRUE(std::any_of(operations.begin(), operations.end(),
                            [&](const OperationRow& r) { return r.reached == Reached::Operation && r.name == op; }))
        << op;
}

std::string number_text(double d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", d);
  return text;
}

// A settings value as text to compare by: its JSON kind and value, numbers
// read as doubles.
std::string settings_value(const json::Value& v) {
  if (v.is_string()) return "texto " + v.as_string();
  if (v.is_bool()) return v.as_bool() ? "sim" : "não";
  if (v.is_number()) return "número " + number_text(v.number_as_f64());
  return "outro";
}

// The settings page's copy of the defaults (`const PADRAO = {...}` in
// settings.html): key and value, in the page's order.
std::vector<std::pair<std::string, std::string>> page_defaults() {
  for (const std::string& script : asset_pack::inline_scripts(read_text(kUi / "settings.html"))) {
    const std::vector<Token> t = tokens(script);
    for (std::size_t i = 0; i + 3 < t.size(); ++i) {
      if (!is(t, i, Token::Name, "PADRAO") || !is(t, i + 1, Token::Punct, "=") || !is(t, i + 2, Token::Punct, "{"))
        continue;
      std::vector<std::pair<std::string, std::string>> out;
      const std::size_t end = after_closing(t, i + 2) - 1;
      for (std::size_t k = i + 3; k + 2 < end && is(t, k + 1, Token::Punct, ":");) {
        std::string text;  // the value's tokens up to the next ","
        std::size_t v = k + 2;
        const bool quoted = t[v].kind == Token::String;
        for (; v < end && !is(t, v, Token::Punct, ","); ++v) text += t[v].text;
        std::string value = quoted ? "texto " + text
                            : text == "true" ? "sim"
                            : text == "false" ? "não"
                                              : "número " + number_text(std::strtod(text.c_str(), nullptr));
        out.emplace_back(t[k].text, std::move(value));
        k = v + 1;
      }
      return out;
    }
  }
  return {};
}

class NoEvents : public EventSink {
 public:
  void emit(std::string_view, std::optional<std::string>) override {}
};

TEST(PageNames, TheSettingsPageDefaultsAreSettingsOfTheProgram) {
  // What the program answers get_settings with when it holds Settings{}.
  AppState state;
  state.settings.set(Settings{});
  NoEvents events;
  QueueExecutor main_thread;
  Runtime runtime(main_thread);
  App app{state, events, runtime};
  Dispatcher dispatcher(app, command_table());
  std::optional<Reply> reply;
  ASSERT_TRUE(dispatcher.dispatch({"get_settings", json::Value(json::Object{})}, [&](Reply r) { reply = r; }));
  ASSERT_TRUE(reply && reply->ok);
  auto written = json::parse(reply->body);
  ASSERT_TRUE(written && written->is_object());
  std::vector<std::pair<std::string, std::string>> program;
  for (const json::Member& m : written->as_object()) program.emplace_back(m.key, settings_value(m.value));

  const auto page = page_defaults();
  const std::map<std::string, std::string> on_page(page.begin(), page.end()), written_by(program.begin(), program.end());
  std::vector<std::string> differences;
  for (const auto& [key, value] : written_by) {
    const auto at = on_page.find(key);
    if (at == on_page.end()) differences.push_back(key + ": falta na página");
    else if (at->second != value) differences.push_back(key + ": página " + at->second + ", programa " + value);
  }
  for (const auto& [key, value] : on_page)
    if (!written_by.count(key)) differences.push_back(key + ": só na página");
  EXPECT_EQ(joined(differences), "");
}

}  // namespace
}  // namespace lav::shell
