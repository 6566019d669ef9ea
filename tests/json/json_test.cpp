/*
 * Pins down the JSON layer in both directions: how numbers are written, what the parser reports
 * about duplicate keys and deep nesting, and how values become records. The record tests share one
 * small struct, registered by macro, that is read from an object or an array and written back.
 * Failures come back as an error string from the text functions and as a thrown DecodeError from
 * the reader.
 */
#include <gtest/gtest.h>

#include "json/codec.h"

namespace kelvo {

struct Sample {
  bool flag = false;
  uint8_t small = 0;
  std::optional<uint32_t> maybe;
  float ratio = 0.0f;
};
// The order of the fields here is the order they are written in and the order array elements are
// matched to them, so moving one changes both formats.
KELVO_RECORD(Sample, field("flag", &Sample::flag), field("small", &Sample::small),
             field("maybe", &Sample::maybe), field("ratio", &Sample::ratio));

namespace {

TEST(Json, FloatsAreWrittenAsTheirShortestDecimal) {
  EXPECT_EQ(dump_compact(float_json(0.8f)), "0.8");
  EXPECT_EQ(dump_compact(float_json(4.0f)), "4.0");
  // Widened to double, 0.1f would print as 0.10000000149011612; the shortest text that still reads
  // back as the same float is wanted.
  EXPECT_EQ(dump_compact(float_json(0.1f)), "0.1");
  EXPECT_EQ(dump_compact(float_json(3.4028235e38f)), "3.4028235e+38");
}

TEST(Json, ByteArraysAreNumberLists) {
  EXPECT_EQ(byte_array_json({}), "[]");
  EXPECT_EQ(byte_array_json({0, 9, 10, 99, 100, 255}), "[0,9,10,99,100,255]");
  std::vector<uint8_t> all(256);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(Json::parse(byte_array_json(all)).get<std::vector<int>>(),
            std::vector<int>(all.begin(), all.end()));
}

TEST(Json, ParserReportsDuplicateKeysWithTheirPath) {
  std::string error;
  // Duplicates do not fail the parse. They are listed as they are met, so the inner "d" comes
  // before the outer "a", and an array index appears in the path as text.
  auto parsed = parse_json(R"({"a":1,"b":{"c":[{"d":1,"d":2}]},"a":3})", &error);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->duplicates.size(), 2u);
  EXPECT_EQ(parsed->duplicates[0].path, (std::vector<std::string>{"b", "c", "0"}));
  EXPECT_EQ(parsed->duplicates[0].key, "d");
  EXPECT_TRUE(parsed->duplicates[1].path.empty());
  EXPECT_EQ(parsed->duplicates[1].key, "a");
  EXPECT_FALSE(parse_json("{\"a\":1} x", &error).has_value());
  EXPECT_FALSE(parse_json("", &error).has_value());
}

// Repeats open and close around a single 0: depth 2 with brackets gives [[0]].
std::string nested(size_t depth, const std::string& open, const std::string& close) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += open;
  text += "0";
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(Json, NestingPastTheLimitIsAnErrorNotACrash) {
  struct Case {
    size_t depth;
    const char* open;
    const char* close;
    bool accepted;
  };
  const Case cases[] = {
      {kMaxJsonDepth, "[", "]", true},
      {kMaxJsonDepth, "{\"k\":", "}", true},
      {kMaxJsonDepth + 1, "[", "]", false},
      {kMaxJsonDepth + 1, "{\"k\":", "}", false},
      {200000, "[", "]", false},
      {200000, "{\"k\":", "}", false},
      {200000, "[{\"k\":", "}]", false},
  };
  for (const Case& c : cases) {
    std::string error;
    auto parsed = parse_json(nested(c.depth, c.open, c.close), &error);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.depth << c.open;
    if (!c.accepted) {
      EXPECT_EQ(error, "nesting deeper than 128 levels") << c.depth << c.open;
    }
  }
  // Unclosed nesting stops at the limit as well.
  std::string error;
  // The text is also incomplete, but the depth error must win: the parser has to stop at the limit
  // without reading to the end.
  EXPECT_FALSE(parse_json(std::string(1000000, '['), &error).has_value());
  EXPECT_EQ(error, "nesting deeper than 128 levels");
}

TEST(Json, RecordsReadFromObjectsOrArraysAndWriteInDeclaredOrder) {
  // The integer 2 is accepted for a float, the unknown key is ignored and the absent optional
  // stays empty, to be written as null.
  const Sample s = read_json<Sample>(Json::parse(R"({"ratio":2,"small":7,"flag":true,"extra":[1]})"));
  EXPECT_TRUE(s.flag);
  EXPECT_EQ(s.small, 7);
  EXPECT_FALSE(s.maybe.has_value());
  EXPECT_EQ(s.ratio, 2.0f);
  EXPECT_EQ(dump_compact(write_json(s)), R"({"flag":true,"small":7,"maybe":null,"ratio":2.0})");
  const Sample a = read_json<Sample>(Json::parse("[false, 3, 9, 0.5]"));
  EXPECT_EQ(a.maybe, 9u);
}

TEST(Json, DecodingErrorsNameTheProblem) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The f32 rows fit a double but exceed the largest float, about 3.4028235e38, so they are
  // refused instead of becoming infinity.
  const Case cases[] = {
      {R"({"small":1,"ratio":1})", "missing field `flag`"},
      {R"({"flag":1,"small":1,"ratio":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"flag":true,"small":256,"ratio":1})", "invalid value: integer `256`, expected u8"},
      {R"({"flag":true,"small":-1,"ratio":1})", "invalid value: integer `-1`, expected u8"},
      {R"({"flag":true,"small":2.5,"ratio":1})", "invalid type: floating point `2.5`, expected u8"},
      {R"({"flag":true,"small":1,"ratio":"x"})", "invalid type: string \"x\", expected f32"},
      {R"({"flag":true,"small":1,"ratio":1e300})", "invalid value: floating point `1e+300`, expected f32"},
      {R"({"flag":true,"small":1,"ratio":-3.5e38})",
       "invalid value: floating point `-3.5e+38`, expected f32"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample"},
      {R"([true,1,null,1,5])", "invalid length 5, expected struct Sample with 4 elements"},
  };
  for (const Case& c : cases) {
    try {
      read_json<Sample>(Json::parse(c.text));
      // Reached only when the read did not throw; without it a wrongly accepted text would pass
      // unnoticed.
      ADD_FAILURE() << c.text;
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.message, c.message) << c.text;
    }
  }
  std::string error;
  // Reading a record straight from text turns a duplicate key into an error, where parse_json only
  // lists it.
  EXPECT_FALSE(read_json_text<Sample>(R"({"flag":true,"flag":false,"small":1,"ratio":1})", &error));
  EXPECT_EQ(error, "duplicate field `flag`");
}

}  // namespace
}  // namespace kelvo
