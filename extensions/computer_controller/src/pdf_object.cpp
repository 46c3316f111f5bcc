#include "tovan/computer_controller/pdf_object.hpp"

#include <fmt/format.h>

namespace tovan::computer_controller::pdf {

const Object* Dictionary::find(std::string_view key) const {
  for (const auto& [k, v] : entries) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Null: return "Null";
    case Kind::Boolean: return "Boolean";
    case Kind::Integer: return "Integer";
    case Kind::Real: return "Real";
    case Kind::Name: return "Name";
    case Kind::String: return "String";
    case Kind::Array: return "Array";
    case Kind::Dictionary: return "Dictionary";
    case Kind::Stream: return "Stream";
    case Kind::Reference: return "Reference";
  }
  return "Null";
}

Kind Object::kind() const { return static_cast<Kind>(value.index()); }

bool Object::is_name(std::string_view name) const {
  const auto* n = as_name();
  return n != nullptr && n->bytes == name;
}

namespace {
std::string wrong_type(Kind wanted, const Object& found) {
  return fmt::format("object has wrong type; expected type {} but found type {}", kind_name(wanted),
                     kind_name(found.kind()));
}
}  // namespace

std::expected<const Dictionary*, std::string> view_dictionary(const Object& object) {
  if (const auto* d = object.as_dictionary()) return d;
  return std::unexpected(wrong_type(Kind::Dictionary, object));
}

std::expected<const Stream*, std::string> view_stream(const Object& object) {
  if (const auto* s = object.as_stream()) return s;
  return std::unexpected(wrong_type(Kind::Stream, object));
}

std::expected<Reference, std::string> view_reference(const Object& object) {
  if (const auto* r = object.as_reference()) return *r;
  return std::unexpected(wrong_type(Kind::Reference, object));
}

std::expected<const Object*, std::string> lookup(const Dictionary& dict, std::string_view key) {
  if (const auto* v = dict.find(key)) return v;
  return std::unexpected(fmt::format("missing required dictionary key \"{}\"", key));
}

}  // namespace tovan::computer_controller::pdf
