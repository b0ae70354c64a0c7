#include "text/command_line.hpp"

#include "text/utf16.hpp"

namespace kestrune::text {
namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// The program path at the start of the line; `at` ends after it.
std::u16string program_path(std::u16string_view line, std::size_t& at) {
  std::u16string path;
  bool quoted = false;
  for (; at < line.size() && (quoted || !is_blank(line[at])); ++at) {
    if (line[at] == u'"') {
      quoted = !quoted;
    } else {
      path.push_back(line[at]);
    }
  }
  return path;
}

// One argument starting at `at` (not a blank); `at` ends after it.
std::u16string argument(std::u16string_view line, std::size_t& at) {
  std::u16string out;
  bool quoted = false;
  while (at < line.size() && (quoted || !is_blank(line[at]))) {
    std::size_t backslashes = 0;
    while (at < line.size() && line[at] == u'\\') {
      ++backslashes;
      ++at;
    }
    if (at < line.size() && line[at] == u'"') {
      out.append(backslashes / 2, u'\\');
      if (backslashes % 2 == 1) {
        out.push_back(u'"');
      } else if (quoted && at + 1 < line.size() && line[at + 1] == u'"') {
        out.push_back(u'"');
        ++at;
      } else {
        quoted = !quoted;
      }
      ++at;
    } else {
      out.append(backslashes, u'\\');
      if (at < line.size() && (quoted || !is_blank(line[at]))) out.push_back(line[at++]);
    }
  }
  return out;
}

}  // namespace

std::u16string join_command_line(std::u16string_view program, const std::vector<std::u16string>& args) {
  std::u16string line = u"\"";
  line.append(program);
  line.push_back(u'"');
  for (const auto& arg : args) {
    line.push_back(u' ');
    // Plain arguments go as they are, so the line reads as a person would type it.
    const bool plain = !arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos;
    line += plain ? arg : quote_command_line_argument(arg);
  }
  return line;
}

std::vector<std::u16string> split_command_line(std::u16string_view command_line) {
  std::vector<std::u16string> parts;
  if (command_line.empty()) return parts;
  std::size_t at = 0;
  parts.push_back(program_path(command_line, at));
  for (;;) {
    while (at < command_line.size() && is_blank(command_line[at])) ++at;
    if (at >= command_line.size()) break;
    parts.push_back(argument(command_line, at));
  }
  return parts;
}

std::expected<std::vector<std::string>, std::size_t> command_line_arguments(std::u16string_view command_line) {
  const std::vector<std::u16string> parts = split_command_line(command_line);
  std::vector<std::string> args;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    auto text = utf16_to_utf8(parts[i]);
    if (!text) return std::unexpected(i);
    args.push_back(std::move(*text));
  }
  return args;
}

std::u16string quote_command_line_argument(std::u16string_view argument) {
  std::u16string quoted = u"\"";
  std::size_t backslashes = 0;
  for (const char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows: then each one is doubled and the quote escaped.
    quoted.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, u'\\');  // before the closing quote
  quoted += u'"';
  return quoted;
}

namespace {

std::string shown_word(std::string_view word) {
  const bool plain = !word.empty() && word.find_first_of(" \t\n\r'\"\\") == std::string_view::npos;
  if (plain) return std::string(word);
  std::string shown = "'";
  for (const char c : word) shown += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return shown + "'";
}

}  // namespace

std::string shown_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = shown_word(program);
  for (const std::string& arg : args) line += " " + shown_word(arg);
  return line;
}

}  // namespace kestrune::text
