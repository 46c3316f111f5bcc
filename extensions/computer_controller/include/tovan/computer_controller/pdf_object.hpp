#pragma once
// The objects of a PDF file as the reader gives them. Dictionaries keep the order in
// which the file stores their entries.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovan::computer_controller::pdf {

struct ObjectId {
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
  auto operator<=>(const ObjectId&) const = default;
};

struct Object;

struct Null {
  bool operator==(const Null&) const = default;
};
struct Name {
  std::string bytes;  // after the slash, #xx escapes resolved
};
struct String {
  std::string bytes;
};
struct Reference {
  ObjectId id;
};
// Array and Dictionary hold Objects before Object is complete: their special members are
// defined below it.
struct Array {
  std::vector<Object> items;
  Array();
  explicit Array(std::vector<Object> items);
  Array(const Array&);
  Array(Array&&) noexcept;
  Array& operator=(const Array&);
  Array& operator=(Array&&) noexcept;
  ~Array();
};
struct Dictionary {
  std::vector<std::pair<std::string, Object>> entries;
  Dictionary();
  explicit Dictionary(std::vector<std::pair<std::string, Object>> entries);
  Dictionary(const Dictionary&);
  Dictionary(Dictionary&&) noexcept;
  Dictionary& operator=(const Dictionary&);
  Dictionary& operator=(Dictionary&&) noexcept;
  ~Dictionary();
  // The first entry under `key`, or null.
  [[nodiscard]] const Object* find(std::string_view key) const;
};
struct Stream {
  Dictionary dict;
  std::string data;  // as stored, filters not applied
};

enum class Kind { Null, Boolean, Integer, Real, Name, String, Array, Dictionary, Stream, Reference };
[[nodiscard]] std::string_view kind_name(Kind kind);

struct Object {
  std::variant<Null, bool, std::int64_t, double, Name, String, Array, Dictionary, Stream, Reference> value;

  [[nodiscard]] Kind kind() const;
  [[nodiscard]] const Name* as_name() const { return std::get_if<Name>(&value); }
  [[nodiscard]] const String* as_string() const { return std::get_if<String>(&value); }
  [[nodiscard]] const Array* as_array() const { return std::get_if<Array>(&value); }
  [[nodiscard]] const Dictionary* as_dictionary() const { return std::get_if<Dictionary>(&value); }
  [[nodiscard]] const Stream* as_stream() const { return std::get_if<Stream>(&value); }
  [[nodiscard]] const Reference* as_reference() const { return std::get_if<Reference>(&value); }
  [[nodiscard]] const std::int64_t* as_integer() const { return std::get_if<std::int64_t>(&value); }
  [[nodiscard]] const double* as_real() const { return std::get_if<double>(&value); }
  [[nodiscard]] bool is_name(std::string_view name) const;
};

inline Array::Array() = default;
inline Array::Array(std::vector<Object> items) : items(std::move(items)) {}
inline Array::Array(const Array&) = default;
inline Array::Array(Array&&) noexcept = default;
inline Array& Array::operator=(const Array&) = default;
inline Array& Array::operator=(Array&&) noexcept = default;
inline Array::~Array() = default;

inline Dictionary::Dictionary() = default;
inline Dictionary::Dictionary(std::vector<std::pair<std::string, Object>> entries) : entries(std::move(entries)) {}
inline Dictionary::Dictionary(const Dictionary&) = default;
inline Dictionary::Dictionary(Dictionary&&) noexcept = default;
inline Dictionary& Dictionary::operator=(const Dictionary&) = default;
inline Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
inline Dictionary::~Dictionary() = default;

// The typed views with the reader's failure text
// "object has wrong type; expected type <wanted> but found type <actual>".
[[nodiscard]] std::expected<const Dictionary*, std::string> view_dictionary(const Object& object);
[[nodiscard]] std::expected<const Stream*, std::string> view_stream(const Object& object);
[[nodiscard]] std::expected<Reference, std::string> view_reference(const Object& object);
// The value under `key`, or "missing required dictionary key \"<key>\"".
[[nodiscard]] std::expected<const Object*, std::string> lookup(const Dictionary& dict, std::string_view key);

}  // namespace tovan::computer_controller::pdf
