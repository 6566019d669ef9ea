/*
 * Passes single lines of text to read_bridge_request and checks which alternative of the result
 * comes back. A refused line gives a BridgeRequestError with the id and message for the reply; an
 * accepted one gives a BridgeRequest with id, command, arguments and the keys repeated inside the
 * arguments. Nothing is dispatched, so the command names need not exist.
 */
#include "app/bridge_request.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(BridgeRequest, LinesThatAreNoRequestGetAClearError) {
  struct Case {
    std::string line;
    std::string id_json;  // of the error reply; empty: none
    std::string message;
  };
  // A missing or non-string cmd still returns the id as JSON text, so 7 stays 7 and "x" keeps its
  // quotes. A repeated top-level field or too deep nesting drops the id, even where a lone id of 1
  // stood in the line.
  const Case cases[] = {
      {"[1]", "", "invalid request: expected a JSON object"},
      {R"({"id":1,"id":2,"cmd":"get_projects"})", "", "invalid request: duplicate field `id`"},
      {R"({"id":1,"cmd":"a","cmd":"b"})", "", "invalid request: duplicate field `cmd`"},
      {R"({"id":1,"cmd":"a","args":{},"args":{"k":1}})", "", "invalid request: duplicate field `args`"},
      {R"({"id":7})", "7", "invalid request: missing \"cmd\""},
      {R"({"id":"x","cmd":5})", "\"x\"", "invalid request: missing \"cmd\""},
      {std::string(100000, '[') + std::string(100000, ']'), "",
       "invalid request: nesting deeper than 128 levels"},
      {R"({"id":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"cmd":"get_projects"})", "",
       "invalid request: nesting deeper than 128 levels"},
  };
  for (const Case& c : cases) {
    auto read = read_bridge_request(c.line);
    const auto* error = std::get_if<BridgeRequestError>(&read);
    // Output is cut to 60 characters because two of the lines hold 200,000 brackets.
    ASSERT_NE(error, nullptr) << c.line.substr(0, 60);
    EXPECT_EQ(error->id_json, c.id_json) << c.line.substr(0, 60);
    EXPECT_EQ(error->message, c.message) << c.line.substr(0, 60);
  }
}

TEST(BridgeRequest, RequestsCarryIdCommandArgsAndTheDuplicatesInsideArgs) {
  auto read = read_bridge_request(R"({"cmd":"get_app_setting","args":{"key":"a","key":"b"},"extra":1})");
  auto* request = std::get_if<BridgeRequest>(&read);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->id_json, "null");
  EXPECT_EQ(request->command, "get_app_setting");
  // Unlike a repeated top-level field, a repeat inside args does not refuse the line. It is handed
  // on for the dispatcher to report, with an empty path because the key sits directly in args.
  ASSERT_EQ(request->arg_duplicates.size(), 1u);
  EXPECT_TRUE(request->arg_duplicates[0].path.empty());
  EXPECT_EQ(request->arg_duplicates[0].key, "key");

  // Absent and null args both read as an empty object, and an id may be a nested value, which
  // comes back as compact text.
  for (const char* line :
       {R"({"id":[1,{"a":2}],"cmd":"x"})", R"({"id":[1,{"a":2}],"cmd":"x","args":null})"}) {
    read = read_bridge_request(line);
    request = std::get_if<BridgeRequest>(&read);
    ASSERT_NE(request, nullptr) << line;
    EXPECT_EQ(request->id_json, R"([1,{"a":2}])");
    EXPECT_EQ(request->args, Json::object());
  }
  // Arguments that are not an object are the dispatcher's to refuse, with the command's name.
  read = read_bridge_request(R"({"id":1,"cmd":"x","args":5})");
  ASSERT_NE(std::get_if<BridgeRequest>(&read), nullptr);
  EXPECT_EQ(std::get<BridgeRequest>(read).args, Json(5));
}

}  // namespace
}  // namespace kelvo
