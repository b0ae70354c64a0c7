#include "json/plain_reader.hpp"

#include <algorithm>

#include "json/writer.hpp"

namespace kestrune::json {

namespace {

// What `more` is asked for at a time.
constexpr std::size_t kPiece = 1 << 20;

}  // namespace

void PlainReader::fill(std::size_t wanted) {
  if (ended_ || text_.size() - at_ >= wanted) return;
  pieces_.erase(0, at_);
  at_ = 0;
  while (!ended_ && pieces_.size() < wanted) {
    const std::size_t had = pieces_.size();
    pieces_.resize(had + std::max(kPiece, wanted - had));
    const std::size_t got = more_(pieces_.data() + had, pieces_.size() - had);
    pieces_.resize(had + got);
    ended_ = got == 0;
  }
  text_ = pieces_;
}

void PlainReader::skip_space() {
  for (;;) {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
    if (at_ < text_.size() || ended_) return;
    fill(1);
  }
}

void PlainReader::expect(char c) {
  if (!take(c)) give_up();
}

bool PlainReader::take(char c) {
  if (!ok_) return false;
  skip_space();
  if (at_ >= text_.size() || text_[at_] != c) return false;
  ++at_;
  return true;
}

std::string_view PlainReader::string() {
  if (!take('"')) {
    give_up();
    return {};
  }
  std::size_t end = text_.find('"', at_);
  // A string that goes on past what is held: more is read, and looked through from where the
  // search stopped.
  while (end == std::string_view::npos && !ended_) {
    const std::size_t searched = text_.size() - at_;
    fill(searched + 1);
    end = text_.find('"', at_ + searched);
  }
  const std::string_view value = end == std::string_view::npos ? std::string_view() : text_.substr(at_, end - at_);
  // An escape (its backslash is not plain) or a byte that must be escaped: the full reader's.
  if (end == std::string_view::npos || !is_plain_string(value)) {
    give_up();
    return {};
  }
  at_ = end + 1;
  return value;
}

std::uint64_t PlainReader::number(std::uint64_t max) {
  skip_space();
  fill(24);  // more digits than any 64-bit number has, and the byte after them
  const std::size_t start = at_;
  std::uint64_t value = 0;
  while (ok_ && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
    const std::uint64_t digit = static_cast<std::uint64_t>(text_[at_] - '0');
    if (value > (max - digit) / 10) give_up();
    value = value * 10 + digit;
    ++at_;
  }
  const std::size_t digits = at_ - start;
  const bool more = at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E');
  if (!ok_ || digits == 0 || (digits > 1 && text_[start] == '0') || more) {
    give_up();
    return 0;
  }
  return value;
}

bool PlainReader::boolean() {
  skip_space();
  fill(5);
  for (const auto& [word, value] :
       {std::pair{std::string_view("true"), true}, std::pair{std::string_view("false"), false}}) {
    if (text_.substr(at_).starts_with(word)) {
      at_ += word.size();
      return value;
    }
  }
  give_up();
  return false;
}

void PlainReader::object(const std::function<bool(std::string_view key)>& member) {
  expect('{');
  if (take('}')) return;
  do {
    const std::string key(string());  // a copy: reading on may replace what is held
    expect(':');
    if (ok_ && !member(key)) give_up();
  } while (ok_ && take(','));
  expect('}');
}

void PlainReader::array(const std::function<void()>& element) {
  expect('[');
  if (take(']')) return;
  do {
    element();
  } while (ok_ && take(','));
  expect(']');
}

void PlainReader::expect_end() {
  skip_space();
  if (at_ != text_.size()) give_up();
}

}  // namespace kestrune::json
