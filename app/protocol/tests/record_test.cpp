#include <gtest/gtest.h>

#include "app/events.hpp"
#include "app/import.hpp"
#include "app/loose_files.hpp"
#include "app/review.hpp"
#include "app/settings.hpp"
#include "app/summary.hpp"

using namespace lav;

// A description out of member order would write its keys in another order
// than the struct reads them; one naming a member twice would leave another
// out.
TEST(Record, DescriptionsNameTheMembersInTheirOrder) {
  EXPECT_TRUE(record_in_member_order<Settings>());
  EXPECT_TRUE(record_in_member_order<SummaryParticipant>());
  EXPECT_TRUE(record_in_member_order<ExportSummary>());
  EXPECT_TRUE(record_in_member_order<SessionState>());
  EXPECT_TRUE(record_in_member_order<ThreadEntry>());
  EXPECT_TRUE(record_in_member_order<ReviewRow>());
  EXPECT_TRUE(record_in_member_order<LooseFileText>());
  EXPECT_TRUE(record_in_member_order<ProgressPayload>());
  EXPECT_TRUE(record_in_member_order<ItemPayload>());
  EXPECT_TRUE(record_in_member_order<CountPayload>());
  EXPECT_TRUE(record_in_member_order<MessagePayload>());
  EXPECT_TRUE(record_in_member_order<LooseItemPayload>());
  EXPECT_TRUE(record_in_member_order<LooseProgressPayload>());
  EXPECT_TRUE(record_in_member_order<LooseDonePayload>());
  EXPECT_TRUE(record_in_member_order<ModelAttemptPayload>());
  EXPECT_TRUE(record_in_member_order<ModelProgressPayload>());
  EXPECT_TRUE(record_in_member_order<ModelErrorPayload>());
}

// The reader's texts reach the settings page in the answer of set_settings.
TEST(Record, ReaderTextsOfARecord) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"7", "invalid type: integer `7`, expected struct Settings"},
      {R"({"idioma":"es","idioma":"pt"})", "duplicate field `idioma`"},
      {R"({"figs_por_linha":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"figs_por_linha":5000000000})", "invalid value: integer `5000000000`, expected u32"},
      {R"({"figs_por_linha":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"page_w_mm":"a"})", "invalid type: string \"a\", expected f32"},
      {R"(["a4", true])", "invalid type: boolean `true`, expected f32"},
      {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32]",
       "invalid length 32, expected struct Settings with 31 elements"},
  };
  for (const Case& c : cases) {
    Settings s;
    Status st = read_value(*json::parse(c.json), s);
    ASSERT_FALSE(st) << c.json;
    EXPECT_EQ(st.error().text, c.error) << c.json;
  }
  // A nested record, with its absent texts and dates, in the described order.
  SessionState state;
  state.path = "/a \"b\"";
  state.summary.participants = {{"Ana", std::nullopt, "Ana"}};
  EXPECT_EQ(to_json_text(state),
            R"({"path":"/a \"b\"","summary":{"source":"","participants":[{"display":"Ana","phone":null,"name":"Ana"}],)"
            R"("messages":0,"audios_a_degravar":0,"images":0,"videos":0,"documents":0,"total_files":0,)"
            R"("date_from":null,"date_to":null,"needs_selection":false,"thread_count":1},"from":null,"to":null,)"
            R"("degravado":false})");
}

namespace {

struct Counted {
  std::string name;
  std::uint32_t even = 0;
};

Status read_even(const json::Value& v, std::uint32_t& out) {
  LAV_TRY_STATUS(read_value(v, out));
  return out % 2 ? fail_text("odd") : Status{};
}

constexpr auto describe(std::type_identity<Counted>) {
  return record<Counted>("Counted", required(field("name", &Counted::name)),
                         read_by(field("even", &Counted::even), read_even));
}

}  // namespace

// A required field absent refuses the record in either form; a field read by
// its own reader gives that reader's text.
TEST(Record, RequiredFieldsAndTheirOwnReaders) {
  for (const char* bad : {R"({"even":2})", "[]"}) {
    Counted c;
    Status st = read_value(*json::parse(bad), c);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().text, "missing field `name`") << bad;
  }
  Counted c;
  EXPECT_EQ(read_value(*json::parse(R"({"name":"a","even":3})"), c).error().text, "odd");
  ASSERT_TRUE(read_value(*json::parse(R"(["a",4])"), c));
  EXPECT_EQ(c.even, 4u);
}
