#pragma once
// JSON form of the conversation model, the transcripts map and the period:
// every key written in the record's fixed order, absent values as null; read
// with keys in any order, unknown keys skipped, a repeated key, a missing
// required key or a value of the wrong type failing the whole read.
#include "core/json.hpp"
#include "core/model.hpp"
#include "platform/result.hpp"

namespace lav {

void write_conversation(json::Writer& w, const Conversation& c);
Result<Conversation> read_conversation(const json::Value& v);

void write_transcripts(json::Writer& w, const TranscriptMap& m);
Result<TranscriptMap> read_transcripts(const json::Value& v);

void write_date_range(json::Writer& w, const DateRange& r);
Result<DateRange> read_date_range(const json::Value& v);

// A calendar day or null.
void write_optional_date(json::Writer& w, const std::optional<Date>& d);

}  // namespace lav
