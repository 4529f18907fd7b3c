/*
 * Checks how the export of each chat service is found from a chosen folder, file or .zip, using
 * real files in a temporary folder. The fixture writes plain files with put and archives with zip,
 * which runs python3, so that program must be installed. Each case lays out its own tree below
 * root and then checks the text found and its origin. The origin is the chosen folder, the folder
 * of a chosen file, or the archive itself. Finding nothing is a success with an empty value for
 * Telegram, Meta and Discord, but an error for WhatsApp.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/export_finder.hpp"
#include "testsupport/testsupport.hpp"

using namespace lav;
namespace fs = std::filesystem;

namespace {

class FinderTest : public ::testing::Test {
 protected:

  // Creates missing parent folders and replaces an existing file. The default text serves where
  // only the name matters.
  fs::path put(const std::string& rel, const std::string& text = "x") {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    // Binary mode writes the bytes unchanged. The stream is a temporary, so the file is closed
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // A .zip with the given entries (name, text), made by Python's zipfile.
  fs::path zip(const std::string& rel, const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    // Lies directly in root and is rewritten by each call; the tests search only folders below
    // root, so they do not come across it.
    fs::path script = root / "mkzip.py";
    std::ofstream s(script);
    s << "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n";
    // Entries are written in the order given, which lets a test choose which one comes first in
    // the archive.
    for (const auto& [name, text] : entries) s << "z.writestr(" << quote(name) << ", " << quote(text) << ")\n";
    s << "z.close()\n";
    // Closing flushes the script; otherwise Python could read an incomplete one.
    s.close();
    std::string cmd = "python3 '" + script.string() + "' '" + p.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return p;
  }
  // Gives a Python expression that needs no escaping whatever the text holds: "hi" becomes
  // bytes([104,105,]).decode('utf-8'). The text must be valid UTF-8, or the script fails.
  static std::string quote(const std::string& s) {
    std::string out = "bytes([";
    // Unsigned, since a negative number for a byte above 127 would be refused by Python's bytes.
    for (unsigned char c : s) out += std::to_string(c) + ",";
    return out + "]).decode('utf-8')";
  }

  testsupport::TempDir tmp_{"lavrato-finder"};

  // Must stay declared after tmp_, as members are initialised in the order of declaration and this
  // one reads tmp_.
  fs::path root = tmp_.path();
};

// A simple probe handed to the finder, so that these tests do not depend on what probe_discord
// accepts.
bool always_discord(std::string_view t) { return t.find("\"guild\"") != std::string_view::npos; }

}  // namespace

TEST(FinderNames, Tests) {
  for (const char* ok : {"message_1.json", "MESSAGE_12.JSON", "message_007.json"}) EXPECT_TRUE(is_meta_message_file(ok)) << ok;
  for (const char* bad : {"message_.json", "message_1a.json", "message_1.json.bak", "message1.json", "x_message_1.json"})
    EXPECT_FALSE(is_meta_message_file(bad)) << bad;
  for (const char* ok : {"_chat.txt", "_CHAT.TXT", "Conversa do WhatsApp com Ana.txt", "WhatsApp Chat with Bo.txt"})
    EXPECT_TRUE(is_whatsapp_chat_name(ok)) << ok;
  EXPECT_FALSE(is_whatsapp_chat_name("notes.txt"));
  // Both kinds of slash separate folders, on any platform.
  EXPECT_EQ(base_name("a\\b/c.txt"), "c.txt");
}

TEST_F(FinderTest, Telegram) {
  // A chosen RESULT.JSON: its folder is the origin.
  fs::path f = put("tg/RESULT.JSON", "\xEF\xBB\xBF{}");
  auto r = read_telegram_result_json(f);
  // Two layers: the outer one fails on an error, the inner one is empty when there is no export.
  ASSERT_TRUE(r && *r);
  // The UTF-8 byte order mark is removed.
  EXPECT_EQ((*r)->payload, "{}");
  EXPECT_EQ((*r)->origin, root / "tg");
  // A folder with a differently-cased name is found; one level down too, the
  // first sub-folder by name first; two levels down is not.
  EXPECT_EQ((*read_telegram_result_json(root / "tg"))->origin, root / "tg");
  // Written before a, so the order of creation cannot explain the result.
  put("one/b/result.json", "b");
  put("one/a/result.json", "a");
  EXPECT_EQ((*read_telegram_result_json(root / "one"))->payload, "a");
  put("two/x/y/result.json");
  EXPECT_FALSE(*read_telegram_result_json(root / "two"));
  // Result and Meta files together: Telegram wins (asked first), Meta not looked at.
  put("both/result.json", "tg");
  put("both/inbox/a/message_1.json");
  EXPECT_EQ((*read_telegram_result_json(root / "both"))->payload, "tg");
  // A zip: the first result.json entry, the zip is the origin.
  fs::path z = zip("t.zip", {{"chat/photos/p.jpg", "x"}, {"chat/result.json", "{\"messages\":[]}"}});
  EXPECT_EQ((*read_telegram_result_json(z))->origin, z);
  // A missing .zip fails with the system's text; a non-zip with the reader's.
  auto missing = read_telegram_result_json(root / "nada.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
  auto notzip = read_telegram_result_json(put("fake.zip", "not a zip"));
  ASSERT_FALSE(notzip);
  // Only the prefix is compared, as the rest is the zip reader's own wording.
  EXPECT_EQ(notzip.error().text.rfind("invalid Zip archive: ", 0), 0u) << notzip.error().text;
}

TEST_F(FinderTest, MetaGroupsAndOrders) {
  put("m/inbox/bruno_2/message_1.json", "b1");
  put("m/inbox/ana_1/message_2.json", "a2");
  put("m/inbox/ana_1/message_10.json", "a10");
  put("m/inbox/ana_1/message_1.json", "a1");
  auto r = find_meta_exports(root / "m");
  ASSERT_TRUE(r && *r);
  // One group for each folder, ordered by folder. Within a group names compare as text, not by
  // number, so message_10 comes before message_2.
  EXPECT_EQ((*r)->payload, (std::vector<std::vector<std::string>>{{"a1", "a10", "a2"}, {"b1"}}));
  EXPECT_EQ((*r)->origin, root / "m");
  // A chosen message file brings its whole folder.
  auto one = find_meta_exports(root / "m/inbox/ana_1/message_2.json");
  EXPECT_EQ((*one)->payload.front().size(), 3u);
  EXPECT_EQ((*one)->origin, root / "m/inbox/ana_1");
  // A zip: the root's group (empty key) first.
  fs::path z = zip("m.zip", {{"inbox/x/message_1.json", "x"}, {"message_1.json", "root"}, {"inbox/x/", ""}});
  // The folder entry inbox/x/ adds neither a group nor a text.
  EXPECT_EQ((*find_meta_exports(z))->payload, (std::vector<std::vector<std::string>>{{"root"}, {"x"}}));
  // Seven levels below the chosen folder is too deep; six is not.
  put("deep/1/2/3/4/5/6/7/message_1.json");
  EXPECT_FALSE(*find_meta_exports(root / "deep"));
  EXPECT_TRUE(*find_meta_exports(root / "deep/1"));
}

TEST_F(FinderTest, Discord) {
  put("d/b.json", "{\"guild\":1}");
  put("d/a.JSON", "{\"guild\":2}");
  put("d/other.json", "{}");
  put("d/sub/c.json", "{\"guild\":3}");
  put("d/sub/deeper/e.json", "{\"guild\":4}");
  // Sub-folders are searched as deep as in an archive.
  auto r = find_discord_exports(root / "d", always_discord);
  ASSERT_TRUE(r && *r);
  // Each file stays a text of its own, with a folder's files before those of its sub-folders. The
  // probe refuses other.json, so it is left out.
  EXPECT_EQ((*r)->payload, (std::vector<std::string>{"{\"guild\":2}", "{\"guild\":1}", "{\"guild\":3}",
                                                     "{\"guild\":4}"}));
  EXPECT_EQ((*r)->origin, root / "d");
  EXPECT_EQ((*find_discord_exports(root / "d/b.json", always_discord))->origin, root / "d");
  // A chosen file the probe refuses is "not found", not an error.
  EXPECT_FALSE(*find_discord_exports(root / "d/other.json", always_discord));
  fs::path z = zip("d.zip", {{"x/c.json", "{\"guild\":3}"}, {"n.json", "{}"}});
  EXPECT_EQ((*find_discord_exports(z, always_discord))->payload.size(), 1u);
}

TEST_F(FinderTest, WhatsApp) {
  put("w/notes.txt", "n");
  put("w/Conversa do WhatsApp com Ana.txt", "chat");
  auto r = find_whatsapp_text(root / "w");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "chat");
  EXPECT_EQ(r->origin, root / "w");
  put("ab/b.txt", "b");
  put("ab/a.txt", "a\xFF");
  // With no recognised chat name, the first .txt by name is taken. The invalid byte FF becomes
  // U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(find_whatsapp_text(root / "ab")->text, "a\xEF\xBF\xBD");
  // A chosen .txt: the media are looked for in its folder.
  auto txt = find_whatsapp_text(root / "ab/b.txt");
  EXPECT_EQ(txt->origin, root / "ab");

  // A folder named like a text file is not skipped: it is chosen by its name, and reading it then
  // fails.
  fs::create_directories(root / "dironly/x.txt");
  auto dir_txt = find_whatsapp_text(root / "dironly");
  ASSERT_FALSE(dir_txt);
  EXPECT_EQ(dir_txt.error().text, "Is a directory (os error 21)");

  fs::create_directories(root / "empty");
  EXPECT_EQ(find_whatsapp_text(root / "empty").error().text, "não encontrei o arquivo .txt da conversa na pasta");
  EXPECT_EQ(find_whatsapp_text(zip("none.zip", {{"a.jpg", "x"}})).error().text,
            "o .zip não contém o arquivo .txt da conversa");
  EXPECT_EQ(find_whatsapp_text(zip("r.zip", {{"docs/readme.TXT", "leia"}}))->text, "leia");
  // The recognised name wins, although a.txt comes first in the archive and by name.
  EXPECT_EQ(find_whatsapp_text(zip("c.zip", {{"a.txt", "a"}, {"x/_chat.txt", "c"}}))->text, "c");
  // The empty case needs an empty path, because root / "" would name the existing root folder. The
  // other two are not on disk, yet the message is about the kind of path, not a missing file.
  for (const char* bad : {"", "x.json", "semext"})
    EXPECT_EQ(find_whatsapp_text(*bad ? root / bad : fs::path()).error().text,
              "aponte a pasta exportada, o arquivo .zip ou o .txt da conversa")
        << bad;
  // The .txt ending passes the check on the kind of path, so here the system's error comes
  // through.
  EXPECT_EQ(find_whatsapp_text(root / "missing.txt").error().text, "No such file or directory (os error 2)");
}
