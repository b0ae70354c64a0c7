// A reader for the common case of the documents this system writes: token by token, by position,
// with no document of values built. It takes strings that are plain (is_plain_string: printable
// ASCII, no escape), unsigned integers in their one decimal form, true and false, and any JSON
// white space between tokens; at anything else (an escape, another kind of number, a token it did
// not expect) it gives up, and the caller reads the text with the full reader instead, which
// accepts everything accepted here, reads it the same, and names what is wrong with the rest. So
// a megabyte vault or a log's blob is read at the speed of finding its quotes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrune::json {

class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : text_(text) {}
  // Reads what `more` gives (up to `size` bytes at `into`, how many it put there, 0 at the end):
  // the text is held only a piece at a time, and every view it hands out (string()) lasts until
  // the next call.
  using More = std::function<std::size_t(char* into, std::size_t size)>;
  explicit PlainReader(More more) : more_(std::move(more)), ended_(false) {}

  // Nothing was given up on so far.
  bool ok() const { return ok_; }

  // Takes `c` (after white space); gives up when something else comes.
  void expect(char c);
  // Takes `c` when it comes next (after white space); false, taking nothing, otherwise.
  bool take(char c);
  // A plain string, a view into the text; empty, having given up, when none comes.
  std::string_view string();
  // An unsigned integer no larger than `max` in its one form (no sign, no leading zero, no
  // fraction or exponent); 0, having given up, otherwise.
  std::uint64_t number(std::uint64_t max);
  bool boolean();

  // An object: `member` is called with each key (its own copy), after its colon, to read the
  // value; it returns false for a key it does not take (an unknown one, one met before), and the
  // reader gives up.
  void object(const std::function<bool(std::string_view key)>& member);
  // An array: `element` is called for each element, to read it.
  void array(const std::function<void()>& element);

  // Gives up unless only white space is left.
  void expect_end();
  // Gives up here: what comes is the full reader's to read.
  void give_up() { ok_ = false; }

 private:
  void skip_space();
  // Makes at least `wanted` bytes from the reading place on available, or as many as are left.
  void fill(std::size_t wanted);

  std::string_view text_;
  std::size_t at_ = 0;
  bool ok_ = true;
  More more_;
  std::string pieces_;  // what `more` gave and is not read yet
  bool ended_ = true;   // `more` said the end came (always, for a whole text)
};

}  // namespace kestrune::json
