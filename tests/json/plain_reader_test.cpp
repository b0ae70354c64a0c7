// The reader of plain documents: what it takes it reads as the JSON reader does, it gives up at
// everything else, and a text given a piece at a time reads as the whole text does.
#include "json/plain_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace kestrune::json {
namespace {

TEST(PlainReader, ReadsWhatTheJsonReaderReadsAndGivesUpAtTheRest) {
  const struct {
    const char* text;
    bool plain;
  } cases[] = {
      {R"({"a": "b c", "n": 4294967295, "t": true, "f": false, "o": {}, "l": []})", true},
      {" \t\r\n{\"a\":\"\"}\n", true},
      {R"({"a": "\u0041"})", false},     // an escape
      {"{\"a\": \"\xc3\xa9\"}", false},  // not ASCII
      {"{\"a\": \"x\x01\"}", false},     // a control character, which JSON forbids
      {R"({"n": 01})", false},           // a leading zero, which JSON forbids
      {R"({"n": 1.5})", false},          // a fraction
      {R"({"n": -1})", false},           // a sign
      {R"({"n": 18446744073709551616})", false},
      {R"({"n": null})", false},
      {R"({"a": "b"} x)", false},
      {"{\"a\": \"b\"\f}", false},  // not JSON white space
      {R"({"a": "b")", false},
      {R"({"a" "b"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PlainReader in{std::string_view(c.text)};
    Value read = Value::object();
    in.object([&](std::string_view key) {
      if (read.contains(std::string(key))) return false;
      if (key == "a") {
        read["a"] = std::string(in.string());
      } else if (key == "n") {
        read["n"] = in.number(UINT64_MAX);
      } else if (key == "t" || key == "f") {
        read[std::string(key)] = in.boolean();
      } else if (key == "o") {
        read["o"] = Value::object();
        in.object([](std::string_view) { return false; });
      } else {
        read["l"] = Value::array();
        in.array([&] { in.give_up(); });
      }
      return true;
    });
    in.expect_end();
    EXPECT_EQ(in.ok(), c.plain);
    if (in.ok()) EXPECT_EQ(read, parse(c.text, RepeatedKeys::kReject).value());
  }
}

// The vault's megabytes come a piece at a time: every value must read the same whatever the size
// of the pieces and wherever their edges fall (inside a string, a number, a word, white space).
TEST(PlainReader, ATextGivenAPieceAtATimeReadsAsTheWholeText) {
  std::string text = "{\"first\": \"" + std::string(3000, 'x') + "\", \"numbers\": [";
  for (int n = 0; n < 40; ++n) text += std::to_string(n * 99991) + (n < 39 ? ", " : "");
  text += "], \"flags\": [true, false, true],   \"last\": \"end\"}  \n";
  const auto read_all = [](PlainReader& in) {
    std::vector<std::string> got;
    in.object([&](std::string_view key) {
      got.emplace_back(key);
      if (key == "first" || key == "last") {
        got.emplace_back(in.string());
      } else if (key == "numbers") {
        in.array([&] { got.push_back(std::to_string(in.number(UINT64_MAX))); });
      } else {
        in.array([&] { got.push_back(in.boolean() ? "true" : "false"); });
      }
      return true;
    });
    in.expect_end();
    if (!in.ok()) got.push_back("gave up");
    return got;
  };
  PlainReader whole{std::string_view(text)};
  const std::vector<std::string> expected = read_all(whole);
  ASSERT_EQ(expected.size(), 4u + 40 + 3 + 2);
  for (const std::size_t piece : {1, 2, 3, 7, 64, 4096, 100000}) {
    SCOPED_TRACE(piece);
    std::size_t at = 0;
    PlainReader pieces([&](char* into, std::size_t size) {
      const std::size_t n = std::min({piece, size, text.size() - at});
      std::memcpy(into, text.data() + at, n);
      at += n;
      return n;
    });
    EXPECT_EQ(read_all(pieces), expected);
  }
  // A text cut short gives up wherever the cut falls.
  for (const std::size_t cut : {std::size_t{5}, std::size_t{2000}, text.size() - 5}) {
    std::size_t at = 0;
    PlainReader cut_short([&](char* into, std::size_t size) {
      const std::size_t n = std::min({std::size_t{13}, size, cut - at});
      std::memcpy(into, text.data() + at, n);
      at += n;
      return n;
    });
    EXPECT_EQ(read_all(cut_short).back(), "gave up") << cut;
  }
}

}  // namespace
}  // namespace kestrune::json
