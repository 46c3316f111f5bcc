/*
 * Converts permission.yaml between its text and a PermissionTable. Reading goes through stages: a
 * byte check, a count of the documents, a load into a node tree, then a walk over the categories
 * and their lists. The first problem at any stage ends the read with one error string, so no
 * partial table comes back. Writing sends the table through a YAML emitter, quoting the names
 * whose plain form would not read back the same.
 */
#include "tovan/permission/permission_file.hpp"

#include "tovan/base/text.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <optional>
#include <sstream>

namespace tovan::permission {

namespace {

using Fail = std::unexpected<std::string>;

// The parser must report to some handler; one that drops every event lets documents be counted
// without building nodes.
class IgnoreEvents final : public YAML::EventHandler {
public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

std::string kind_of(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Null: return "null";
    case YAML::NodeType::Scalar: return "string";
    case YAML::NodeType::Sequence: return "sequence";
    case YAML::NodeType::Map: return "map";
    default: return "value";
  }
}

std::string at(const YAML::Node& n) {
  const YAML::Mark m = n.Mark();
  if (m.is_null()) return "";
  return " at line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

std::expected<std::vector<std::string>, std::string> read_names(const YAML::Node& list, std::string_view key) {
  std::vector<std::string> names;
  if (list.IsNull()) return names;
  if (!list.IsSequence()) {
    return Fail("invalid type: " + kind_of(list) + ", expected a sequence for `" + std::string(key) + "`" + at(list));
  }
  for (const auto& item : list) {
    // An empty item or a plain `~` is a null node, not a scalar, so it is refused rather than read
    // as a name.
    if (!item.IsScalar()) return Fail("invalid type: " + kind_of(item) + ", expected a string" + at(item));
    names.push_back(item.Scalar());
  }
  return names;
}

std::expected<PermissionConfig, std::string> read_category(const YAML::Node& value) {
  // A category without a value gets past this check but then fails below with missing field
  // `always_allow`.
  if (!value.IsMap() && !value.IsNull()) {
    return Fail("invalid type: " + kind_of(value) + ", expected struct PermissionConfig" + at(value));
  }
  constexpr std::array<std::string_view, 3> kKeys = {"always_allow", "ask_before", "never_allow"};
  // An unset entry means the key has not been seen, a set but empty vector that it was there
  // without names. The duplicate and missing checks both depend on this difference.
  std::array<std::optional<std::vector<std::string>>, 3> lists;
  if (value.IsMap()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!it->first.IsScalar()) {
        return Fail("invalid type: " + kind_of(it->first) + ", expected a field name" + at(it->first));
      }
      const std::string& key = it->first.Scalar();
      for (std::size_t k = 0; k < kKeys.size(); ++k) {
        if (key != kKeys[k]) continue;
        if (lists[k]) return Fail("duplicate field `" + key + "`" + at(it->first));
        auto names = read_names(it->second, key);
        if (!names) return Fail(names.error());
        lists[k] = std::move(*names);
      }
    }
  }
  // Checked in kKeys order, so a category holding just ask_before is reported as missing
  // always_allow.
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    if (!lists[k]) return Fail("missing field `" + std::string(kKeys[k]) + "`" + at(value));
  }
  // Positional: the order of kKeys must match the member order of PermissionConfig. All three
  // lists have the same type, so a mismatch would compile and swap permissions.
  return PermissionConfig{std::move(*lists[0]), std::move(*lists[1]), std::move(*lists[2])};
}

// Whether the emitter's plain form of `text` would read back as other text: it leaves
// white space at either end, where a reader drops it, and a line break or control
// character as itself. Double quotes escape them.
bool needs_quotes(std::string_view text) {
  if (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t')) {
    return true;
  }
  // The unsigned char parameter matters: where char is signed, a UTF-8 byte such as 0xC3 would be
  // negative and count as a control character.
  return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

std::expected<PermissionTable, std::string> parse_permission_file(std::string_view text) {
  // YAML is printable Unicode text: bytes that are not UTF-8, or a control character
  // written as itself, would be read back as something else once the table is written
  // again (a NUL even cuts the written text short).
  if (!base::is_valid_utf8(text)) return Fail("the file is not valid UTF-8 text");
  for (const unsigned char c : text) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) {
      return Fail("the file holds a control character that YAML does not allow unescaped");
    }
  }
  YAML::Node root;
  try {
    // Documents are counted first, at most two: on some stray flow indicators (a lone
    // ",") the parser yields empty documents without end, which loading them all
    // would collect until memory runs out.
    std::size_t documents = 0;
    {
      std::istringstream in{std::string(text)};
      YAML::Parser parser(in);
      IgnoreEvents ignore;
      while (documents < 2 && parser.HandleNextDocument(ignore)) {
        ++documents;
      }
    }
    // Empty text has no document and fails here, while a lone `---` counts as one and gives the
    // empty table further down.
    if (documents == 0) return Fail("EOF while parsing a value");
    if (documents > 1) return Fail("deserializing from YAML containing more than one document is not supported");
    // YAML::Load reads just the first document and would silently drop the others, so the count
    // has to come before it.
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return Fail(e.what());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  PermissionTable table;
  if (root.IsNull()) return table;
  if (!root.IsMap()) return Fail("invalid type: " + kind_of(root) + ", expected a map" + at(root));
  try {
    for (auto it = root.begin(); it != root.end(); ++it) {
      if (!it->first.IsScalar()) {
        return Fail("invalid type: " + kind_of(it->first) + ", expected a string" + at(it->first));
      }
      auto category = read_category(it->second);
      if (!category) return Fail(category.error());
      table.insert_or_assign(it->first.Scalar(), std::move(*category));
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return table;
}

// Categories come out in the map's sorted order. Comments and unknown keys of a file read earlier
// are not in the table, so they are not written back.
std::expected<std::string, std::string> serialize_permission_file(const PermissionTable& table) {
  try {
    YAML::Emitter out;
    if (table.empty()) {
      out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
    } else {
      out << YAML::BeginMap;
      for (const auto& [name, config] : table) {
        out << YAML::Key;
        // The manipulator affects the next item alone, so it is set again for each name that needs
        // it.
        if (needs_quotes(name)) out << YAML::DoubleQuoted;
        out << name << YAML::Value << YAML::BeginMap;
        const std::pair<const char*, const std::vector<std::string>*> lists[] = {
            {"always_allow", &config.always_allow}, {"ask_before", &config.ask_before}, {"never_allow", &config.never_allow}};
        for (const auto& [key, names] : lists) {
          out << YAML::Key << key << YAML::Value;
          if (names->empty()) out << YAML::Flow;
          out << YAML::BeginSeq;
          for (const auto& n : *names) {
            if (needs_quotes(n)) out << YAML::DoubleQuoted;
            out << n;
          }
          out << YAML::EndSeq;
        }
        out << YAML::EndMap;
      }
      out << YAML::EndMap;
    }
    // The emitter records a failure in its state, so one check at the end covers all the writes
    // above.
    if (!out.good()) return Fail(out.GetLastError());
    std::string text = out.c_str();
    text.push_back('\n');
    return text;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace tovan::permission
