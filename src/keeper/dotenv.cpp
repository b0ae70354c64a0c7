/*
 * Reads dotenv text line by line into entries and stops at the first malformed line. parse_dotenv
 * cuts off a line, splits it at "=" and checks the key; read_value then handles quotes, escapes
 * and comments. Lines are cut before quotes are looked at, so a quoted value cannot span two
 * lines. Error messages may name a key but never quote a value, which may be secret.
 */
#include "keeper/dotenv.hpp"

#include <map>

namespace kestrune::keeper {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Plain ASCII ranges, so the result does not depend on the locale and a byte above 127 is refused.
bool is_key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_key_char(char c) { return is_key_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

bool is_key(std::string_view key) {
  if (key.empty() || !is_key_start(key.front())) return false;
  for (const char c : key) {
    if (!is_key_char(c)) return false;
  }
  return true;
}

// What may follow a closing quote: nothing but blanks and a comment.
bool only_comment_left(std::string_view rest) {
  rest = trim_blanks(rest);
  return rest.empty() || rest.front() == '#';
}

// The value after "=", or the reason the line is malformed.
std::expected<vault::SecretText, std::string> read_value(std::string_view raw) {
  raw = trim_blanks(raw);
  vault::SecretText value;
  if (raw.starts_with('\'')) {
    const std::size_t close = raw.find('\'', 1);
    if (close == std::string_view::npos) return std::unexpected("the single quote is not closed");
    if (!only_comment_left(raw.substr(close + 1))) return std::unexpected("text after the closing quote");
    // For 'a b' the closing quote is at 4, so three characters from 1 are taken; for '' it is at 1
    // and the value is empty.
    value.append(raw.substr(1, close - 1));
    return value;
  }
  if (raw.starts_with('"')) {
    for (std::size_t i = 1; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '"') {
        if (!only_comment_left(raw.substr(i + 1))) return std::unexpected("text after the closing quote");
        return value;
      }
      // An escaped quote is consumed here and cannot close the value: "a\" ends as not closed. A
      // backslash that is the last character has nothing to escape and is kept.
      if (c == '\\' && i + 1 < raw.size()) {
        const char escaped = raw[++i];
        if (escaped == 'n') {
          value.append("\n");
        } else if (escaped == '"' || escaped == '\\') {
          value.append(std::string_view(&escaped, 1));
        } else {
          value.append(raw.substr(i - 1, 2));  // other escapes are kept as written
        }
      } else {
        value.append(std::string_view(&c, 1));
      }
    }
    return std::unexpected("the double quote is not closed");
  }
  // Unquoted: a "#" after a blank starts a comment; "#" inside the value (a#b) does not.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // In a#b # note, the "#" at 1 follows a letter and stays; the one at 4 follows a blank, so the
    // value is a#b. With i == 0 the value is empty.
    if (raw[i] == '#' && (i == 0 || is_blank(raw[i - 1]))) {
      raw = trim_blanks(raw.substr(0, i));
      break;
    }
  }
  value.append(raw);
  return value;
}

}  // namespace

std::expected<std::vector<DotenvEntry>, DotenvError> parse_dotenv(std::string_view text) {
  std::vector<DotenvEntry> entries;
  std::map<std::string, std::size_t, std::less<>> first_line_of;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a line break. npos + 1 would wrap to 0, remove nothing and loop
    // forever, hence the separate case.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Must come before the trimming: "\r" is no blank here, and left in place it would count as
    // text after a closing quote.
    if (line.ends_with('\r')) line.remove_suffix(1);

    line = trim_blanks(line);
    if (line.empty() || line.front() == '#') continue;
    // The blank is required so that "export=1" still sets a key named export; the size check comes
    // first because line[6] would otherwise read past the end.
    if (line.starts_with("export") && line.size() > 6 && is_blank(line[6])) line = trim_blanks(line.substr(6));

    // The first "=" splits the line, so A=b=c gives the value b=c.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::unexpected(DotenvError{line_number, "expected KEY=VALUE"});
    const std::string_view key = trim_blanks(line.substr(0, equals));
    if (!is_key(key)) {
      return std::unexpected(DotenvError{line_number, "a key is letters, digits, \"_\", \".\" or \"-\", not starting with a digit"});
    }
    auto value = read_value(line.substr(equals + 1));
    if (!value) return std::unexpected(DotenvError{line_number, std::move(value.error())});
    const auto [earlier, added] = first_line_of.try_emplace(std::string(key), line_number);
    if (!added) {
      return std::unexpected(DotenvError{line_number, std::string(key) + " is set again (first on line " + std::to_string(earlier->second) + ")"});
    }
    entries.push_back({std::string(key), std::move(*value)});
  }
  return entries;
}

}  // namespace kestrune::keeper
