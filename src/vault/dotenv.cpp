#include "vault/dotenv.hpp"

#include <map>
#include <optional>

namespace kestrune::vault {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLoneCarriageReturnText =
    "a carriage return that does not end a line (line ends must be LF or CR LF)";
constexpr std::string_view kNotKeyValueText = "expected KEY=VALUE";
constexpr std::string_view kKeyRuleText = "a key is letters, digits, \"_\", \".\" or \"-\", not starting with a digit";
constexpr std::string_view kSingleQuoteOpenText = "the single quote is not closed";
constexpr std::string_view kDoubleQuoteOpenText = "the double quote is not closed";
constexpr std::string_view kAfterQuoteText = "text after the closing quote";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_leading_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view trim_blanks(std::string_view text) {
  text = trim_leading_blanks(text);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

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

struct Line {
  std::size_t number = 0;
  std::string_view text;  // without its line end
};

// The file's lines one by one, so that a quoted value can take the lines after its own.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}

  std::optional<Line> next() {
    if (rest_.empty()) return std::nullopt;
    const std::size_t end = rest_.find('\n');
    std::string_view text = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    return Line{++number_, text};
  }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
};

std::unexpected<DotenvError> problem(std::size_t line, std::string_view message) {
  return std::unexpected(DotenvError{line, std::string(message)});
}

bool has_lone_carriage_return(const Line& line) { return line.text.find('\r') != std::string_view::npos; }

// A double-quoted value from just after its opening quote; where the line ends inside the quotes
// the value goes on with the next line.
std::expected<SecretText, DotenvError> read_double_quoted(std::string_view part, std::size_t opened_on, Lines& lines) {
  SecretText value;
  std::size_t line_number = opened_on;
  for (;;) {
    for (std::size_t i = 0; i < part.size(); ++i) {
      const char c = part[i];
      if (c == '"') {
        if (!only_comment_left(part.substr(i + 1))) return problem(line_number, kAfterQuoteText);
        return value;
      }
      if (c == '\\' && i + 1 < part.size()) {
        const char escaped = part[++i];
        if (escaped == 'n') {
          value.append("\n");
        } else if (escaped == '"' || escaped == '\\') {
          value.append(std::string_view(&escaped, 1));
        } else {
          value.append(part.substr(i - 1, 2));  // other escapes are kept as written
        }
      } else {
        value.append(std::string_view(&c, 1));
      }
    }
    const auto next = lines.next();
    if (!next) return problem(opened_on, kDoubleQuoteOpenText);
    if (has_lone_carriage_return(*next)) return problem(next->number, kLoneCarriageReturnText);
    value.append("\n");
    part = next->text;
    line_number = next->number;
  }
}

// The value after "=", or why it is malformed.
std::expected<SecretText, DotenvError> read_value(std::string_view raw, std::size_t line_number, Lines& lines) {
  raw = trim_leading_blanks(raw);
  if (raw.starts_with('"')) return read_double_quoted(raw.substr(1), line_number, lines);
  raw = trim_blanks(raw);
  SecretText value;
  if (raw.starts_with('\'')) {
    const std::size_t close = raw.find('\'', 1);
    if (close == std::string_view::npos) return problem(line_number, kSingleQuoteOpenText);
    if (!only_comment_left(raw.substr(close + 1))) return problem(line_number, kAfterQuoteText);
    value.append(raw.substr(1, close - 1));
    return value;
  }
  // Unquoted: a "#" after a blank starts a comment; "#" inside the value (a#b) does not.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '#' && (i == 0 || is_blank(raw[i - 1]))) {
      raw = trim_blanks(raw.substr(0, i));
      break;
    }
  }
  value.append(raw);
  return value;
}

// The entry that starts on `line` (taking more lines for a quoted value), nothing for a blank or
// comment line, or why it is malformed.
std::expected<std::optional<DotenvEntry>, DotenvError> read_entry(const Line& line, Lines& lines) {
  if (has_lone_carriage_return(line)) return problem(line.number, kLoneCarriageReturnText);
  std::string_view statement = trim_leading_blanks(line.text);
  if (trim_blanks(statement).empty() || statement.front() == '#') return std::nullopt;
  if (statement.starts_with("export") && statement.size() > 6 && is_blank(statement[6])) {
    statement = trim_leading_blanks(statement.substr(6));
  }
  const std::size_t equals = statement.find('=');
  if (equals == std::string_view::npos) return problem(line.number, kNotKeyValueText);
  const std::string_view key = trim_blanks(statement.substr(0, equals));
  if (!is_key(key)) return problem(line.number, kKeyRuleText);
  auto value = read_value(statement.substr(equals + 1), line.number, lines);
  if (!value) return std::unexpected(std::move(value.error()));
  return DotenvEntry{std::string(key), std::move(*value), line.number};
}

}  // namespace

std::expected<std::vector<DotenvEntry>, std::vector<DotenvError>> parse_dotenv(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<DotenvEntry> entries;
  std::vector<DotenvError> problems;
  std::map<std::string, std::size_t, std::less<>> first_line_of;
  Lines lines(text);
  while (const auto line = lines.next()) {
    auto entry = read_entry(*line, lines);
    if (!entry) {
      problems.push_back(std::move(entry.error()));
      continue;
    }
    if (!*entry) continue;
    const auto [earlier, added] = first_line_of.try_emplace((*entry)->key, line->number);
    if (!added) {
      problems.push_back(
          {line->number, (*entry)->key + " is set again (first on line " + std::to_string(earlier->second) + ")"});
      continue;
    }
    entries.push_back(std::move(**entry));
  }
  if (!problems.empty()) return std::unexpected(std::move(problems));
  return entries;
}

bool is_dotenv_key(std::string_view key) { return is_key(key); }

std::optional<SecretText> dotenv_line(std::string_view key, std::string_view value) {
  if (!is_key(key) || value.find('\r') != std::string_view::npos) return std::nullopt;
  SecretText line;
  line.append(key);
  line.append("=\"");
  for (const char c : value) {
    switch (c) {
      case '\\': line.append("\\\\"); break;
      case '"': line.append("\\\""); break;
      case '\n': line.append("\\n"); break;
      default: line.append(std::string_view(&c, 1));
    }
  }
  line.append("\"\n");
  return line;
}

}  // namespace kestrune::vault
