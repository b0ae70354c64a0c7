// Typed reading of records (vault records, store files): the listed fields of an object in any
// order or of an array in declared order, unknown keys skipped, and errors that name the problem.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/value.hpp"

namespace kestrune::json {

// A problem found while reading a parsed document, and where it is.
struct FieldError {
  Path path;
  std::string message;
  bool at_container_end = false;  // the place is the end of the object at `path` (missing fields)
};

template <class T>
using Read = std::expected<T, FieldError>;

struct FieldSpec {
  std::string_view key;
  bool required = true;
};

// The listed fields of one record. Reads stop at the first error, which `error()` returns, so a
// record reader can read every field and check once at the end.
class RecordFields {
 public:
  // `struct_name` appears in errors ("invalid length 3, expected struct Item with 9 elements").
  static Read<RecordFields> open(const Value& v, Path path, std::string_view struct_name,
                                 std::span<const FieldSpec> fields);

  void read(std::size_t field, std::string& out);
  void read(std::size_t field, std::uint64_t& out);
  void read(std::size_t field, std::uint32_t& out);
  void read(std::size_t field, bool& out);  // an absent optional flag leaves `out` as it is
  void read(std::size_t field, std::vector<std::string>& out);
  // A nested record: `reader` gets the value and its path.
  template <class T>
  void read(std::size_t field, T& out, const std::function<Read<T>(const Value&, const Path&)>& reader) {
    const Value* v = present(field);
    if (v == nullptr) return;
    if (auto result = reader(*v, paths_[field])) {
      out = std::move(*result);
    } else {
      error_ = std::move(result.error());
    }
  }

  // Whether the field was given (absent optional fields are not).
  bool has(std::size_t field) const { return values_[field] != nullptr; }
  const std::optional<FieldError>& error() const { return error_; }

 private:
  const Value* present(std::size_t field) const { return error_ ? nullptr : values_[field]; }

  std::vector<const Value*> values_;
  std::vector<Path> paths_;
  std::optional<FieldError> error_;
};

// Typed reads of single values; `path` only places the error.
Read<std::string> read_string(const Value& v, const Path& path);
Read<std::uint64_t> read_u64(const Value& v, const Path& path);
Read<std::uint32_t> read_u32(const Value& v, const Path& path);
Read<bool> read_bool(const Value& v, const Path& path);
Read<std::vector<std::string>> read_string_list(const Value& v, const Path& path);

// A list of records: `v` must be an array, each element read by `reader`.
template <class T>
Read<std::vector<T>> read_list(const Value& v, const Path& path,
                               const std::function<Read<T>(const Value&, const Path&)>& reader);

// Names the kind of a value for an error text ("string", "integer", "map", ...), never the value.
std::string describe(const Value& v);
FieldError type_error(const Value& v, const Path& path, std::string_view expected);

// Parses `text` with repeated keys rejected and reads it with `reader`. Every error is one text
// that names the problem and its line and column.
// Whether the parsed document's strings are wiped once the record is read: a document that held
// a secret leaves no copy of it in the parsed value's freed strings.
enum class AfterReading { kKeep, kWipe };

template <class T>
std::expected<T, std::string> read_document(std::string_view text,
                                            const std::function<Read<T>(const Value&, const Path&)>& reader,
                                            AfterReading after = AfterReading::kKeep) {
  auto value = parse(text, RepeatedKeys::kReject);
  if (!value) return std::unexpected(std::move(value.error()));
  auto result = reader(*value, Path{});
  if (after == AfterReading::kWipe) wipe_strings(*value);
  if (result) return std::move(*result);
  const TextPosition at = locate(text, result.error().path, result.error().at_container_end);
  return std::unexpected(result.error().message + " at line " + std::to_string(at.line) + " column " +
                         std::to_string(at.column));
}

template <class T>
Read<std::vector<T>> read_list(const Value& v, const Path& path,
                               const std::function<Read<T>(const Value&, const Path&)>& reader) {
  if (!v.is_array()) return std::unexpected(type_error(v, path, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    Path element_path = path;
    element_path.emplace_back(i);
    auto element = reader(v[i], element_path);
    if (!element) return std::unexpected(std::move(element.error()));
    out.push_back(std::move(*element));
  }
  return out;
}

// A record's member for changing it in place: by key in an object, by declared position in the
// array form. An array too short for an optional trailing flag is padded with false up to it.
OrderedValue& record_member(OrderedValue& record, std::size_t position, std::string_view key);

}  // namespace kestrune::json
