// Masking secret values in a child's output: a streaming filter over bytes that shows every
// occurrence of a value as "<concealed:NAME>", also when the value arrives split over several reads.
#pragma once
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::cli {

// Shorter values are not masked: masking "ab" would garble ordinary output everywhere while
// hiding next to nothing.
inline constexpr std::size_t kMinMaskedBytes = 4;
// A line of a multi-line value is masked on its own from this length on: a partial print of a key
// (`head -2` of a PEM file) shows whole lines, but a short line ("-----", "}") is everywhere.
inline constexpr std::size_t kMinMaskedLineBytes = 8;

// A value and the name it is shown by.
struct MaskedValue {
  std::string name;
  vault::SecretText value;
};

// The text a masked occurrence of `name` is shown as: "<concealed:{name}>".
std::string concealed_marker(std::string_view name);

// Which bytes are concealed, and how:
// - A value holding line breaks is masked whole and also line by line: each of its lines (without
//   the line break, "\r\n" or "\n") of kMinMaskedLineBytes or more is concealed wherever it occurs,
//   shown by the value's name, so output that prints only some of the lines shows none of them.
// - Scanning left to right, at each position the longest value that occurs there wins (so of two
//   values where one is the start of the other, the longer is masked whole). Values of equal
//   length and bytes are shown by the first one's name.
// - Overlapping occurrences are concealed together: an occurrence that starts inside one already
//   concealed and reaches past its end adds its own marker for the rest. Every byte of every
//   occurrence is concealed; "abcdef" with values abcd (A) and cdef (B) shows as
//   "<concealed:A><concealed:B>".
// - Only bytes that may still become part of an occurrence are held back: fewer than the longest
//   value's length. finish() decides them as the end of the stream.
// A filter without values (or with only short ones) passes bytes through untouched.
class MaskingFilter {
 public:
  // Masks `values`, which the caller keeps alive (and wipes) for as long as the filter is used.
  explicit MaskingFilter(std::span<const MaskedValue> values);
  // Passes every byte through untouched.
  static MaskingFilter pass_through() { return MaskingFilter({}); }

  MaskingFilter(MaskingFilter&&) noexcept = default;
  MaskingFilter& operator=(MaskingFilter&&) noexcept = default;
  ~MaskingFilter();

  // Takes the next bytes of the stream and appends what may be shown now to `shown`.
  void write(std::string_view bytes, std::string& shown);
  // The stream has ended: appends the bytes held back, masked, to `shown`.
  void finish(std::string& shown);

  // How many bytes are held back now (for tests: never more than a partial value needs).
  std::size_t held_back() const { return work_.size(); }

 private:
  // Scans work_ from its start, appends what is decided to `shown` and keeps the undecided rest.
  void scan(std::string& shown, bool at_end);
  // The longest pattern occurring at `at` in work_ (index into patterns_), or kNone; kUndecided
  // when a longer pattern may still occur there once more bytes arrive.
  std::size_t longest_at(std::size_t at, bool at_end) const;

  // What is looked for: a whole value or one line of it (both views into the caller's values).
  struct Pattern {
    std::string_view bytes;
    std::string_view name;
  };

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::size_t kUndecided = static_cast<std::size_t>(-2);

  // The patterns, longest first; of equal ones the whole values in the caller's order come first.
  std::vector<Pattern> patterns_;
  // starts_[b]: some pattern begins with byte b.
  std::array<bool, 256> starts_{};
  // The bytes not yet decided, then the new bytes of a write; wiped as they are consumed, since
  // they may be parts of values.
  platform::WipedText work_;
  // How many bytes at the start of work_ are already concealed by a marker that was shown.
  std::size_t covered_ = 0;
};

}  // namespace kestrune::cli
