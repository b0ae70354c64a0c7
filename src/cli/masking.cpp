#include "cli/masking.hpp"

#include <algorithm>
#include <cstring>

namespace kestrune::cli {
namespace {

// Room for one read of a pipe and what was held back before it.
constexpr std::size_t kInitialWork = 64 * 1024;

}  // namespace

std::string concealed_marker(std::string_view name) {
  std::string marker = "<concealed:";
  marker += name;
  marker += '>';
  return marker;
}

MaskingFilter::MaskingFilter(std::span<const MaskedValue> values) {
  for (const MaskedValue& value : values) {
    if (value.value.size() >= kMinMaskedBytes) patterns_.push_back({value.value.view(), value.name});
  }
  for (const MaskedValue& value : values) {
    const std::string_view whole = value.value.view();
    if (whole.find('\n') == std::string_view::npos) continue;
    for (std::size_t from = 0; from <= whole.size();) {
      const std::size_t end = std::min(whole.find('\n', from), whole.size());
      std::string_view line = whole.substr(from, end - from);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.size() >= kMinMaskedLineBytes) patterns_.push_back({line, value.name});
      from = end + 1;
    }
  }
  for (const Pattern& pattern : patterns_) starts_[static_cast<unsigned char>(pattern.bytes.front())] = true;
  std::stable_sort(patterns_.begin(), patterns_.end(),
                   [](const Pattern& a, const Pattern& b) { return a.bytes.size() > b.bytes.size(); });
  // On the heap from the start, so no part of a value ever sits in the object itself.
  if (!patterns_.empty()) work_.reserve(kInitialWork);
}

MaskingFilter::~MaskingFilter() { platform::wipe(work_.data(), work_.capacity()); }

void MaskingFilter::write(std::string_view bytes, std::string& shown) {
  if (patterns_.empty()) {
    shown.append(bytes);
    return;
  }
  // The copy keeps a value split between two writes in one piece of memory; its buffer is wiped
  // when it grows or goes (WipedText) and the consumed part after each scan.
  work_.append(bytes);
  scan(shown, false);
}

void MaskingFilter::finish(std::string& shown) {
  if (!patterns_.empty()) scan(shown, true);
}

std::size_t MaskingFilter::longest_at(std::size_t at, bool at_end) const {
  const std::string_view rest = std::string_view(work_).substr(at);
  for (std::size_t index = 0; index < patterns_.size(); ++index) {
    const std::string_view value = patterns_[index].bytes;
    if (value.size() <= rest.size()) {
      if (std::memcmp(rest.data(), value.data(), value.size()) == 0) return index;
    } else if (!at_end && std::memcmp(rest.data(), value.data(), rest.size()) == 0) {
      return kUndecided;  // longer than a shorter match below it: wait and see
    }
  }
  return kNone;
}

void MaskingFilter::scan(std::string& shown, bool at_end) {
  const std::size_t size = work_.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(work_.data());
  std::size_t covered_end = covered_;  // bytes before it are concealed already
  std::size_t raw_from = covered_end;  // start of the bytes to show as they are
  std::size_t keep_from = size;        // start of the bytes to hold back
  for (std::size_t at = 0; at < size; ++at) {
    if (!starts_[bytes[at]]) continue;
    const std::size_t found = longest_at(at, at_end);
    if (found == kUndecided) {
      keep_from = at;
      break;
    }
    if (found == kNone) continue;
    const std::size_t end = at + patterns_[found].bytes.size();
    if (end <= covered_end) continue;  // inside what is concealed already
    if (raw_from < at) shown.append(work_, raw_from, at - raw_from);
    shown += concealed_marker(patterns_[found].name);
    covered_end = end;
    raw_from = end;
  }
  if (raw_from < keep_from) shown.append(work_, raw_from, keep_from - raw_from);
  covered_ = covered_end > keep_from ? covered_end - keep_from : 0;
  // Keep the undecided tail at the front and wipe everything after it.
  const std::size_t kept = size - keep_from;
  std::memmove(work_.data(), work_.data() + keep_from, kept);
  platform::wipe(work_.data() + kept, size - kept);
  work_.resize(kept);
}

}  // namespace kestrune::cli
