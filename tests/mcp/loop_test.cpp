#include "mcp/loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "mcp/protocol.hpp"

namespace kestrune::mcp {
namespace {

constexpr std::string_view kInitializeResult =
    "\"result\":{\"capabilities\":{\"tools\":{}},\"protocolVersion\":\"2024-11-05\","
    "\"serverInfo\":{\"name\":\"kestrune-agent\",\"version\":\"0.2.0\"}}}";

constexpr std::string_view kToolsListResult =
    "\"result\":{\"tools\":["
    "{\"description\":\"List secret names shared with agents (values are never returned).\","
    "\"inputSchema\":{\"properties\":{},\"type\":\"object\"},\"name\":\"list_secrets\"},"
    "{\"description\":\"Return a secret value if allowed or explicitly approved. Otherwise creates a confirmation "
    "request. When the person is at hand, pass wait_seconds (below your tool-call timeout) so the call waits for "
    "their answer instead of failing with \\\"confirmation required\\\".\",\"inputSchema\":{\"properties\":{"
    "\"name\":{\"type\":\"string\"},\"wait_seconds\":{\"description\":\"How long to wait, in seconds, for the "
    "person to approve or deny a new request before answering (0 to 600; default: the person's configured wait, "
    "usually 0).\",\"maximum\":600,\"minimum\":0,\"type\":\"integer\"}},\"required\":[\"name\"],"
    "\"type\":\"object\"},\"name\":\"get_secret\"}]}}";

constexpr std::string_view kNoAnswer = "<no answer>";

std::string answer(std::string_view line, const ToolHandlers& tools = {}) {
  const auto response = answer_line(line, tools);
  return response ? json::write_compact(*response) : std::string(kNoAnswer);
}

std::string error_line(std::string_view id, std::string_view message) {
  return "{\"error\":{\"code\":-32601,\"message\":\"" + std::string(message) + "\"},\"id\":" + std::string(id) +
         ",\"jsonrpc\":\"2.0\"}";
}

struct LineCase {
  std::string line;
  std::string expected;
};

void expect_answers(const std::vector<LineCase>& cases, const ToolHandlers& tools = {}) {
  for (const auto& c : cases) EXPECT_EQ(answer(c.line, tools), c.expected) << "line: " << c.line;
}

TEST(AnswerLine, AnswersTheFixedMethodsByteForByte) {
  const std::string initialize = "{\"id\":1,\"jsonrpc\":\"2.0\"," + std::string(kInitializeResult);
  expect_answers({
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"1999\"}}",
       initialize},
      {"{\"id\":1,\"method\":\"initialize\"}", initialize},
      {"{\"id\":7,\"method\":\"tools/list\",\"params\":[1]}",
       "{\"id\":7,\"jsonrpc\":\"2.0\"," + std::string(kToolsListResult)},
  });
}

// The MCP standard has the receiver of a ping answer with an empty result; a client that checks
// the server's liveness throws on anything else.
TEST(AnswerLine, AnswersPingWithAnEmptyResultWhateverItsParams) {
  expect_answers({
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}", "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}"},
      {"{\"id\":\"p\",\"method\":\"ping\",\"params\":{\"x\":1}}", "{\"id\":\"p\",\"jsonrpc\":\"2.0\",\"result\":{}}"},
      {"{\"id\":null,\"method\":\"ping\"}", "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{}}"},
      {"{\"method\":\"ping\"}", std::string(kNoAnswer)},
      {"{\"id\":2,\"method\":\"Ping\"}", error_line("2", "unknown method: Ping")},
  });
}

TEST(AnswerLine, AnswersEveryOtherMethodOrToolWithMethodNotFound) {
  expect_answers({
      {"{\"id\":2,\"method\":\"prompts/list\"}", error_line("2", "unknown method: prompts/list")},
      {"{\"id\":2}", error_line("2", "unknown method: ")},
      {"{\"id\":2,\"method\":5}", error_line("2", "unknown method: ")},
      {"{\"id\":2,\"method\":\"Initialize\"}", error_line("2", "unknown method: Initialize")},
      {"{\"id\":2,\"method\":\"initialize \"}", error_line("2", "unknown method: initialize ")},
      {"{\"id\":2,\"method\":\"a\\\"b\\nc\\u0001\"}", error_line("2", "unknown method: a\\\"b\\nc\\u0001")},
      {"{\"id\":2,\"method\":\"m\\u00e9thode\"}", error_line("2", "unknown method: m\xC3\xA9thode")},
      {"{\"id\":3,\"method\":\"tools/call\"}", error_line("3", "unknown tool: ")},
      {"{\"id\":3,\"method\":\"tools/call\",\"params\":[\"nope\"]}", error_line("3", "unknown tool: ")},
      {"{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":7}}", error_line("3", "unknown tool: ")},
      {"{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"nope\",\"arguments\":{\"name\":\"db\"}}}",
       error_line("3", "unknown tool: nope")},
      {"{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"Get_Secret\"}}",
       error_line("3", "unknown tool: Get_Secret")},
  });
}

TEST(AnswerLine, EchoesTheIdUnchanged) {
  expect_answers({
      {"{\"id\":null,\"method\":\"prompts/list\"}", error_line("null", "unknown method: prompts/list")},
      {"{\"id\":\"abc\",\"method\":\"prompts/list\"}", error_line("\"abc\"", "unknown method: prompts/list")},
      {"{\"id\":\"\",\"method\":\"prompts/list\"}", error_line("\"\"", "unknown method: prompts/list")},
      {"{\"id\":-7,\"method\":\"prompts/list\"}", error_line("-7", "unknown method: prompts/list")},
      {"{\"id\":123456789012345678901234567890,\"method\":\"prompts/list\"}",
       error_line("123456789012345678901234567890", "unknown method: prompts/list")},
      {"{\"id\":18446744073709551615,\"method\":\"prompts/list\"}",
       error_line("18446744073709551615", "unknown method: prompts/list")},
      {"{\"id\":1.50,\"method\":\"prompts/list\"}", error_line("1.50", "unknown method: prompts/list")},
      {"{\"id\":false,\"method\":\"prompts/list\"}", error_line("false", "unknown method: prompts/list")},
      {"{\"id\":{\"b\":1,\"a\":[\"x\"]},\"method\":\"prompts/list\"}",
       error_line("{\"a\":[\"x\"],\"b\":1}", "unknown method: prompts/list")},
      {"{\"id\":[1,\"\xE2\x82\xAC\"],\"method\":\"prompts/list\"}",
       error_line("[1,\"\xE2\x82\xAC\"]", "unknown method: prompts/list")},
  });
}

TEST(AnswerLine, LeavesLinesThatAreNotRequestsUnanswered) {
  expect_answers({
      {"", std::string(kNoAnswer)},
      {" \t \r", std::string(kNoAnswer)},
      {"\xC2\xA0\xE3\x80\x80", std::string(kNoAnswer)},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}", std::string(kNoAnswer)},
      {"{\"method\":\"tools/call\",\"params\":{\"name\":\"nope\"}}", std::string(kNoAnswer)},
      {"{\"id\":1,\"method\":\"prompts/list\"} {\"id\":2,\"method\":\"prompts/list\"}", std::string(kNoAnswer)},
      {"{\"id\":1,\"method\":\"prompts/list\"}x", std::string(kNoAnswer)},
      {"[{\"id\":1,\"method\":\"initialize\"}]", std::string(kNoAnswer)},
      {"{\"id\":1,\"method\":\"initialize\"", std::string(kNoAnswer)},
      {"\"initialize\"", std::string(kNoAnswer)},
      {"1", std::string(kNoAnswer)},
      {"null", std::string(kNoAnswer)},
      {"\xEF\xBB\xBF{\"id\":1,\"method\":\"prompts/list\"}", std::string(kNoAnswer)},
  });
}

TEST(AnswerLine, AcceptsWhiteSpaceAroundARequest) {
  const std::string unknown = error_line("1", "unknown method: prompts/list");
  expect_answers({
      {"{\"id\":1,\"method\":\"prompts/list\"}\r", unknown},
      {"  \t{\"id\":1,\"method\":\"prompts/list\"}\t  ", unknown},
      {"\xC2\xA0{\"id\":1,\"method\":\"prompts/list\"}\xE3\x80\x80", unknown},
      {"\v\f{ \"id\" : 1 , \"method\" : \"prompts/list\" }\r\n", unknown},
  });
}

TEST(AnswerLine, RepeatedKeysInARequestKeepTheLastOccurrence) {
  expect_answers({
      {"{\"id\":1,\"method\":\"ping\",\"method\":\"initialize\"}",
       "{\"id\":1,\"jsonrpc\":\"2.0\"," + std::string(kInitializeResult)},
      {"{\"id\":1,\"id\":\"two\",\"method\":\"prompts/list\"}", error_line("\"two\"", "unknown method: prompts/list")},
      {"{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"a\",\"name\":\"b\"}}",
       error_line("1", "unknown tool: b")},
  });
}

TEST(AnswerLine, AnswersAVeryLongLine) {
  const std::string padding(1 << 20, 'p');
  const std::string line = "{\"params\":{\"blob\":\"" + padding + "\"},\"method\":\"long\",\"id\":\"big\"}";
  EXPECT_EQ(answer(line), error_line("\"big\"", "unknown method: long"));
}

TEST(AnswerLine, HandsGetSecretTheNameArgumentOrTheEmptyText) {
  std::vector<std::string> names;
  ToolHandlers tools;
  tools.get_secret = [&](const json::Value& id, const std::string& name) {
    names.push_back(name);
    return tool_text_result(id, "value of " + name);
  };
  tools.list_secrets = [&](const json::Value& id) { return tool_text_result(id, "a\nb"); };

  const std::string call = "{\"id\":9,\"method\":\"tools/call\",\"params\":";
  expect_answers(
      {
          {call + "{\"name\":\"get_secret\",\"arguments\":{\"name\":\"db\"}}}",
           "{\"id\":9,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"value of db\",\"type\":\"text\"}]}}"},
          {call + "{\"name\":\"list_secrets\",\"arguments\":{\"name\":\"db\"}}}",
           "{\"id\":9,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"a\\nb\",\"type\":\"text\"}]}}"},
          {call + "{\"name\":\"get_secret\"}}",
           "{\"id\":9,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"value of \",\"type\":\"text\"}]}}"},
      },
      tools);
  names.clear();
  for (const std::string params : {
           "{\"name\":\"get_secret\",\"arguments\":{\"name\":\" db \"}}",
           "{\"name\":\"get_secret\",\"arguments\":{\"name\":\"x\",\"name\":\"db2\"}}",
           "{\"name\":\"get_secret\"}",
           "{\"name\":\"get_secret\",\"arguments\":\"db\"}",
           "{\"name\":\"get_secret\",\"arguments\":[\"db\"]}",
           "{\"name\":\"get_secret\",\"arguments\":{\"name\":5}}",
           "{\"name\":\"get_secret\",\"arguments\":{\"title\":\"db\"}}",
       }) {
    EXPECT_NE(answer(call + params + "}", tools), kNoAnswer);
  }
  EXPECT_EQ(names, (std::vector<std::string>{" db ", "db2", "", "", "", "", ""}));
  // A notification calling a tool must not reach it.
  names.clear();
  EXPECT_EQ(
      answer("{\"method\":\"tools/call\",\"params\":{\"name\":\"get_secret\",\"arguments\":{\"name\":\"db\"}}}", tools),
      kNoAnswer);
  EXPECT_TRUE(names.empty());
}

// The loop on streams of the caller's (a confined agent's connection): the same answers as
// answer_line gives, each written as one whole line, whatever the reads cut the input into; the
// input's end, or a line that is not UTF-8, ends it without reading further.
TEST(RunLoop, OnGivenStreamsAnswersAsOnStandardInputOneWholeLineAWrite) {
  const std::vector<std::string> lines = {
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\r",
      "",
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}",
      "{\"id\":\"p\",\"method\":\"ping\"}",
      "{\"id\":3,\"method\":\"tools/list\"}",
      "{\"id\":4,\"method\":\"nope\"}",
  };
  std::string input;
  for (const std::string& line : lines) input += line + "\n";
  const std::string after_the_end = "\xFF\n{\"id\":5,\"method\":\"ping\"}\n";
  input += after_the_end;
  std::size_t at = 0;
  std::vector<std::string> written;
  const MessageStreams streams{[&](std::span<char> buffer) -> std::optional<std::size_t> {
                                 const std::size_t n = std::min<std::size_t>({3, buffer.size(), input.size() - at});
                                 std::copy_n(input.data() + at, n, buffer.data());
                                 at += n;
                                 return n;
                               },
                               [&](std::string_view line) { written.emplace_back(line); }};
  run_mcp_loop({}, ".", streams);
  std::vector<std::string> expected;
  for (const std::string& line : lines) {
    const std::string response = answer(line);
    if (response != kNoAnswer) expected.push_back(response + "\n");
  }
  EXPECT_EQ(written, expected);
  EXPECT_EQ(expected.size(), 4u);
}

TEST(Protocol, BuildsTheTwoResponseFormsWithSortedMembers) {
  EXPECT_EQ(json::write_compact(rpc_error(json::Value("r"), kCategoryDenied, "line\nbreak")),
            "{\"error\":{\"code\":-32008,\"message\":\"line\\nbreak\"},\"id\":\"r\",\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(json::write_compact(tool_text_result(json::Value(nullptr), "se\"cret\r\n\xC3\xA9")),
            "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"se\\\"cret\\r\\n\xC3\xA9\",\"type\":"
            "\"text\"}]}}");
}

}  // namespace
}  // namespace kestrune::mcp
