#include "json/value.hpp"

#include "platform/memory.hpp"

namespace kestrune::json {
namespace {

constexpr std::uint8_t kRawNumberSubtype = 'r';

template <class J>
J make_raw_number(std::string_view text) {
  typename J::binary_t::container_type bytes(text.begin(), text.end());
  return J::binary(std::move(bytes), kRawNumberSubtype);
}

template <class J>
std::optional<std::string_view> text_of_raw_number(const J& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& bytes = v.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kRawNumberSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

Value raw_number(std::string_view text) { return make_raw_number<Value>(text); }
OrderedValue ordered_raw_number(std::string_view text) { return make_raw_number<OrderedValue>(text); }
std::optional<std::string_view> raw_number_text(const Value& v) { return text_of_raw_number(v); }
std::optional<std::string_view> raw_number_text(const OrderedValue& v) { return text_of_raw_number(v); }

namespace {

template <class J>
void wipe_all(J& v) {
  if (v.is_string()) {
    platform::wipe_string(v.template get_ref<std::string&>());
  } else if (v.is_structured()) {
    for (J& member : v) wipe_all(member);
  }
}

}  // namespace

void wipe_strings(Value& v) { wipe_all(v); }
void wipe_strings(OrderedValue& v) { wipe_all(v); }

}  // namespace kestrune::json
