/*
 * Checks the operations that reshape a parsed conversation: cutting it to a date range, finding
 * its period, listing media to transcribe, merging, splitting by section, sorting, and collecting
 * authors. Small builders make the messages and participants, and three_days supplies a fixture
 * that is rebuilt on each call, so no state passes between tests. The helpers ids and bodies
 * flatten results into string lists, which lets one comparison check both content and order.
 */
#include <gtest/gtest.h>

#include "core/conversation.hpp"

using namespace lav;

namespace {

// value() unwraps the result without a test, so the arguments must form a valid date and time.
// Omitted parts are zero: at(2024, 3, 13) is midnight at the start of that day.
LocalDateTime at(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                 std::uint32_t ns = 0) {
  return LocalDateTime::from_parts(y, mo, d, h, mi, s, ns).value();
}

Date day(int y, unsigned m, unsigned d) { return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}; }

Participant named(std::string id) { return Participant{id, id, std::nullopt, id}; }

// An unset section and an empty one are different things to the merge and split tests below.
Message text(LocalDateTime t, std::optional<std::string> author, std::string body,
             std::optional<std::string> section = std::nullopt) {
  return Message{t, std::move(author), TextContent{std::move(body)}, std::move(section)};
}

Message system_line(LocalDateTime t, std::string body) { return Message{t, std::nullopt, SystemContent{std::move(body)}, {}}; }

Message with_media(std::string author, std::string file, MediaKind kind, bool omitted = false) {
  return Message{at(2024, 3, 12, 9), std::move(author), MediaRef{std::move(file), kind, std::nullopt, omitted}, {}};
}

// Ana and Bruno write on the 11th, 12th and 13th; Carla never writes; a system
// line on the 12th names nobody.
Conversation three_days() {
  Conversation c;
  c.source = ChatSource::telegram;
  c.title = "Grupo";
  // The list order differs from the order in which people first write, so a result of Bruno, Ana
  // shows that filtering follows this list.
  c.participants = {named("Bruno"), named("Carla"), named("Ana")};
  // The times sit on the day edges: the first message is the last nanosecond of the 11th and the
  // last one is the first instant of the 13th.
  c.messages = {
      text(at(2024, 3, 11, 23, 59, 59, 999'999'999), "Ana", "antes"),
      text(at(2024, 3, 12, 0, 0, 0), "Bruno", "meia-noite"),
      system_line(at(2024, 3, 12, 12), "Carla entrou"),
      text(at(2024, 3, 12, 23, 59, 59, 999'000'000), "Bruno", "fim do dia"),
      text(at(2024, 3, 13, 0, 0, 0), "Ana", "depois"),
  };
  return c;
}

std::vector<std::string> ids(const std::vector<Participant>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.id);
  return out;
}

// Media messages add nothing here, so the result can be shorter than the message list.
std::vector<std::string> bodies(const std::vector<Message>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) {
    if (const auto* t = std::get_if<TextContent>(&m.content)) out.push_back(t->text);
    if (const auto* s = std::get_if<SystemContent>(&m.content)) out.push_back(s->text);
  }
  return out;
}

}  // namespace

// Both ends of a range are whole days and inclusive, and an absent end leaves that side open. A
// participant is kept only as the author of a kept message; Carla is named in a system line's
// text, which does not count.
TEST(FilterToRange, DayEdgesAndParticipants) {
  const Conversation c = three_days();
  struct Case {
    DateRange range;
    std::vector<std::string> bodies;
    std::vector<std::string> participants;
  } cases[] = {
      {{day(2024, 3, 12), day(2024, 3, 12)}, {"meia-noite", "Carla entrou", "fim do dia"}, {"Bruno"}},
      {{std::nullopt, std::nullopt}, {"antes", "meia-noite", "Carla entrou", "fim do dia", "depois"}, {"Bruno", "Ana"}},
      {{day(2024, 3, 13), std::nullopt}, {"depois"}, {"Ana"}},
      {{std::nullopt, day(2024, 3, 11)}, {"antes"}, {"Ana"}},
      {{day(2024, 3, 13), day(2024, 3, 12)}, {}, {}},
  };
  // The 12th alone keeps 00:00:00 up to 23:59:59.999 and drops both neighbours, so Ana leaves the
  // list. The range from the 13th to the 12th is inverted and gives no messages, yet title and
  // source remain.
  for (const auto& k : cases) {
    const Conversation f = filter_to_range(c, k.range);
    EXPECT_EQ(bodies(f.messages), k.bodies);
    EXPECT_EQ(ids(f.participants), k.participants);
    EXPECT_EQ(f.title, c.title);
    EXPECT_EQ(f.source, c.source);
  }
  // Compared with a fresh fixture, to show that filtering leaves its input unchanged.
  EXPECT_EQ(c, three_days());
}

TEST(FilterToRange, KeepsSectionsAndWholeMessages) {
  Conversation c = three_days();
  c.messages[1].section = "A";
  const Conversation f = filter_to_range(c, {day(2024, 3, 12), std::nullopt});
  // messages[1] is the first message of the 12th, so it heads the result and can be compared
  // whole, section included.
  EXPECT_EQ(f.messages.front(), c.messages[1]);
  EXPECT_EQ(f.participants.front(), c.participants.front());
}

TEST(ConversationPeriod, EarliestAndLatest) {
  Conversation c = three_days();
  // With the first and last messages exchanged, the period has to come from comparing times, not
  // from the ends of the list.
  std::swap(c.messages[0], c.messages[4]);
  const auto p = conversation_period(c);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->first, at(2024, 3, 11, 23, 59, 59, 999'999'999));
  EXPECT_EQ(p->second, at(2024, 3, 13));

  // System lines count towards the period, and a single message is both its start and its end.
  // Without messages there is no period.
  Conversation only_system;
  only_system.messages = {system_line(at(2024, 5, 1, 8), "criado")};
  EXPECT_EQ(conversation_period(only_system), std::pair(at(2024, 5, 1, 8), at(2024, 5, 1, 8)));
  EXPECT_FALSE(conversation_period(Conversation{}));
}

// Voice notes are listed whatever the flags, which add plain audio and video. Every flag
// combination leaves out images, documents, stickers and other files, as well as references that
// are omitted or have an empty file name.
TEST(TranscribableMedia, FlagsAndPresence) {
  Conversation c;
  c.messages = {
      with_media("Ana", "PTT-1.opus", MediaKind::voice_note),
      with_media("Ana", "musica.mp3", MediaKind::audio),
      with_media("Ana", "VID-1.mp4", MediaKind::video),
      with_media("Ana", "IMG-1.jpg", MediaKind::image),
      with_media("Ana", "", MediaKind::voice_note),
      with_media("Ana", "PTT-2.opus", MediaKind::voice_note, true),
      text(at(2024, 3, 12), "Ana", "PTT-3.opus"),
      with_media("Ana", "PTT-1.opus", MediaKind::voice_note),
      with_media("Ana", "doc.pdf", MediaKind::document),
      with_media("Ana", "x.bin", MediaKind::other),
      with_media("Ana", "STK-1.webp", MediaKind::sticker),
  };
  struct Case {
    bool audio, video;
    std::vector<std::string> files;
  } cases[] = {
      {false, false, {"PTT-1.opus", "PTT-1.opus"}},
      {true, false, {"PTT-1.opus", "musica.mp3", "PTT-1.opus"}},
      {false, true, {"PTT-1.opus", "VID-1.mp4", "PTT-1.opus"}},
      {true, true, {"PTT-1.opus", "musica.mp3", "VID-1.mp4", "PTT-1.opus"}},
  };
  // The list follows message order and keeps repeats, so PTT-1.opus comes back twice. PTT-3.opus
  // is only the text of a message and is not found.
  for (const auto& k : cases) {
    const auto list = transcribable_media(c, k.audio, k.video);
    std::vector<std::string> files;
    for (const MediaRef* m : list) files.push_back(m->filename);
    EXPECT_EQ(files, k.files);
  }
  // The references point into the conversation.
  EXPECT_EQ(transcribable_media(c, false, false).front(), c.messages[0].media());
}

// An edited text replaces the segments and is returned verbatim: an empty one stays empty, outer
// spaces are kept, and the flag beside it makes no difference.
TEST(TranscriptText, EditedTextOrJoinedSegments) {
  // Each segment is trimmed and then joined with one space. The empty one still takes its place,
  // so "a", "" and "b" give "a  b" with two spaces.
  const std::vector<Segment> segs{{0, 10, " a "}, {10, 20, ""}, {20, 30, "b "}};
  struct Case {
    VoiceTranscript t;
    std::string want;
  } cases[] = {
      {{segs, std::nullopt, false}, "a  b"},
      {{segs, std::string(), true}, ""},
      {{segs, std::string(" editado "), false}, " editado "},
      {{{}, std::nullopt, false}, ""},
      {{{{0, 1, "\u00a0ol\u00e1\u202f"}, {1, 2, "\tmundo\n"}}, std::nullopt, false}, "ol\u00e1 mundo"},
  };
  // The last case needs trimming that knows Unicode spaces such as U+00A0 and U+202F, not just the
  // ASCII ones.
  for (const auto& k : cases) EXPECT_EQ(transcript_text(k.t), k.want);
}

TEST(MergeConversations, SectionsAndFirstParticipantWins) {
  Conversation a;
  a.source = ChatSource::meta;
  a.title = "A";
  a.participants = {named("Ana"), named("Bruno")};
  a.messages = {text(at(2024, 3, 12, 10), "Ana", "a1", "velha"), text(at(2024, 3, 12, 11), "Bruno", "a2")};
  Conversation b;
  b.source = ChatSource::discord;
  b.title = std::nullopt;
  // This Ana shares an id with the one in the first conversation but has another display name, so
  // the check on display shows which record was kept.
  b.participants = {Participant{"Ana", "Outra Ana", std::nullopt, std::nullopt}, named("Carla")};
  b.messages = {text(at(2024, 3, 1), "Carla", "b1")};
  Conversation e;
  e.title = "";
  e.messages = {text(at(2024, 3, 2), "Ana", "e1")};

  // Messages are appended input by input without sorting: b1 is dated the 1st yet follows a1 and
  // a2 of the 12th. The source is that of the first input.
  const Conversation m = merge_conversations({a, b, e});
  EXPECT_EQ(m.source, ChatSource::meta);
  EXPECT_FALSE(m.title);
  ASSERT_EQ(ids(m.participants), (std::vector<std::string>{"Ana", "Bruno", "Carla"}));
  EXPECT_EQ(m.participants[0].display, "Ana");
  EXPECT_EQ(bodies(m.messages), (std::vector<std::string>{"a1", "a2", "b1", "e1"}));
  std::vector<std::optional<std::string>> sections;
  for (const auto& msg : m.messages) sections.push_back(msg.section);
  // The title of each input becomes the section of its messages and overwrites an earlier one such
  // as "velha". A missing title turns into "Conversa", while an empty title stays empty.
  EXPECT_EQ(sections, (std::vector<std::optional<std::string>>{"A", "A", "Conversa", ""}));
}

// A new part starts wherever the section changes between neighbours. A, A, B, B, A and empty give
// four parts, because the later A is not joined to the first.
TEST(SplitBySection, RunsInOrder) {
  Conversation c;
  c.source = ChatSource::meta;
  c.title = "mesclada";
  c.participants = {named("Bruno"), named("Ana"), named("Carla")};
  c.messages = {
      text(at(2024, 3, 1), "Ana", "1", "A"),      text(at(2024, 3, 2), "Bruno", "2", "A"),
      text(at(2024, 3, 3), "Carla", "3", "B"),    system_line(at(2024, 3, 4), "4"),
      text(at(2024, 3, 5), "Ana", "5", "A"),      text(at(2024, 3, 6), "Ana", "6", ""),
  };
  // system_line leaves the section unset, and an unset section here would start a part of its own.
  c.messages[3].section = "B";
  const auto parts = split_by_section(c);
  ASSERT_EQ(parts.size(), 4u);
  const std::vector<std::optional<std::string>> titles{"A", "B", "A", ""};
  const std::vector<std::vector<std::string>> want_bodies{{"1", "2"}, {"3", "4"}, {"5"}, {"6"}};
  // Each part lists only its own authors, in the order of the source list: Bruno comes before Ana
  // although she writes first.
  const std::vector<std::vector<std::string>> want_ids{{"Bruno", "Ana"}, {"Carla"}, {"Ana"}, {"Ana"}};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].title, titles[i]);
    EXPECT_EQ(parts[i].source, ChatSource::meta);
    EXPECT_EQ(bodies(parts[i].messages), want_bodies[i]);
    EXPECT_EQ(ids(parts[i].participants), want_ids[i]);
    // The section has moved into the part's title, so the messages no longer carry it.
    for (const auto& m : parts[i].messages) EXPECT_FALSE(m.section);
  }
}

// Without sections the conversation comes back as one part equal to itself, silent participants
// included. An empty conversation also gives one part, not zero.
TEST(SplitBySection, WithoutSectionsOrPartly) {
  const Conversation plain = three_days();
  const auto whole = split_by_section(plain);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0], plain);
  EXPECT_EQ(split_by_section(Conversation{}).size(), 1u);

  Conversation partly = three_days();
  // Only the system line has a section, so the runs are unset, S, unset. The unset parts have no
  // title, not even the original "Grupo", and S has no participants because its one message has no
  // author.
  partly.messages[2].section = "S";
  const auto parts = split_by_section(partly);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_FALSE(parts[0].title);
  EXPECT_EQ(parts[1].title, "S");
  EXPECT_TRUE(parts[1].participants.empty());
  EXPECT_FALSE(parts[2].title);
  EXPECT_EQ(bodies(parts[2].messages), (std::vector<std::string>{"fim do dia", "depois"}));
}

// b1 and b2 share the same instant, so their order shows that the sort is stable. b0 is 5
// nanoseconds earlier, which shows that the fraction is compared too.
TEST(SortMessagesByTime, StableAscending) {
  std::vector<Message> ms{
      text(at(2024, 3, 12, 10, 0, 1), "A", "c"),
      text(at(2024, 3, 12, 10, 0, 0, 5), "A", "b1"),
      text(at(2024, 3, 11), "A", "a"),
      text(at(2024, 3, 12, 10, 0, 0, 5), "A", "b2"),
      text(at(2024, 3, 12, 10, 0, 0), "A", "b0"),
  };
  sort_messages_by_time(ms);
  EXPECT_EQ(bodies(ms), (std::vector<std::string>{"a", "b0", "b1", "b2", "c"}));
}

// In byte order "A" (0x41) precedes "b" (0x62), and the accented name comes last because its UTF-8
// form starts with 0xC3. The system line adds no author.
TEST(MessageAuthors, DistinctInByteOrder) {
  const std::vector<Message> ms{text(at(2024, 1, 1), "bruno", "x"), system_line(at(2024, 1, 1), "y"),
                                text(at(2024, 1, 1), "Ana", "z"), text(at(2024, 1, 1), "bruno", "w"),
                                text(at(2024, 1, 1), "\u00c9rica", "v")};
  const auto authors = message_authors(ms);
  EXPECT_EQ(std::vector<std::string>(authors.begin(), authors.end()),
            (std::vector<std::string>{"Ana", "bruno", "\u00c9rica"}));
}
