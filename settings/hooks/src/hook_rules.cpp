/*
 * Reads a plugin's hooks file into rules grouped by event. load_hooks_file reads a bounded amount
 * of UTF-8 text and hands it to parse_hooks_text, which goes from event lists to raw rules, then
 * to raw actions, then to finished rules. Wrongly shaped data fails the whole file, so no partial
 * rules come back. Things merely not understood, such as an unknown event, another action type or
 * a bad matcher pattern, are logged and skipped.
 */
#include "tovan/hooks/hook_rules.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include <tovan/base/text.hpp>
#include <tovan/hooks/log_target.hpp>
#include <tovan/json/json.hpp>
#include <tovan/log/log.hpp>

#include "tovan/base/try.hpp"

namespace tovan::hooks {

namespace {

// 8,388,608 bytes; a file of exactly this size is still accepted.
constexpr std::size_t kMaxHooksFileBytes = 8 * 1024 * 1024;

Error json_error(const json::Error& e) { return Error(e.text()); }

// Path bytes need not be UTF-8, but error texts should be, so invalid parts are replaced.
std::string shown(const std::filesystem::path& p) { return base::to_valid_utf8(p.native()); }

json::Result<json::Node> map_node(const json::Node& n) {
  if (!n.is_object()) return std::unexpected(n.invalid_type("a map"));
  return n;
}

json::Result<json::Node> sequence_node(const json::Node& n) {
  if (!n.is_array()) return std::unexpected(n.invalid_type("a sequence"));
  return n;
}

// Actions stay unread nodes here, because their type decides later whether their fields are
// checked at all.
struct RawRule {
  std::optional<std::string> matcher;
  std::vector<json::Node> actions;
};

json::Result<RawRule> read_raw_rule(const json::Node& n) {
  json::ObjectReader r(n, "struct RawHookRule");
  RawRule out;
  out.matcher = r.optional<std::string>("matcher");
  auto actions = r.defaulted<std::optional<json::Node>>("hooks", std::nullopt,
                                                        [](const json::Node& v) -> json::Result<std::optional<json::Node>> {
                                                          TOVAN_TRY(auto s, sequence_node(v));
                                                          return std::optional<json::Node>(s);
                                                        });
  // Faults met by the reads above surface here, so out must not be used before this has passed.
  TOVAN_TRY_VOID(r.finish());
  if (actions) {
    for (auto e : actions->elements()) out.actions.push_back(e);
  }
  return out;
}

// on_failure stays raw because its meaning is checked for PreToolUse alone.
struct RawAction {
  std::string command;
  std::optional<std::uint64_t> timeout;
  std::optional<json::Node> on_failure;
};

// Takes the word itself or a map with the word as its single key and null as value: "block" and
// {"block": null} mean the same. A map with both words fails with invalid length 2, and {"block":
// 1} fails on its value.
json::Result<OnFailure> read_on_failure(const json::Node& n) {
  auto variant = [&](std::string_view word) -> json::Result<OnFailure> {
    if (word == "allow") return OnFailure::Allow;
    if (word == "block") return OnFailure::Block;
    return std::unexpected(n.error(fmt::format("unknown variant `{}`, expected `allow` or `block`", word)));
  };
  if (n.is_string()) return variant(n.value().get_ref<const std::string&>());
  if (n.is_object()) {
    if (n.size() != 1) {
      return std::unexpected(n.error(fmt::format("invalid length {}, expected map with a single key", n.size())));
    }
    auto member = *n.members().begin();
    auto v = variant(member.key);
    if (!v) return v;
    if (!member.value.is_null()) return std::unexpected(member.value.invalid_type("unit variant"));
    return v;
  }
  return std::unexpected(n.invalid_type("string or map"));
}

}  // namespace

Result<HookRules> parse_hooks_text(std::string_view text, const std::filesystem::path& path,
                                   const std::string& plugin, const std::filesystem::path& plugin_root) {
  const std::string where = shown(path);
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(json_error(doc.error()).context(fmt::format("parsing {}", where)));
  std::optional<json::Node> events;
  {
    json::ObjectReader r(doc->root(), "struct HooksFile");
    auto hooks = r.defaulted<std::optional<json::Node>>(
        "hooks", std::nullopt, [](const json::Node& v) -> json::Result<std::optional<json::Node>> {
          TOVAN_TRY(auto m, map_node(v));
          return std::optional<json::Node>(m);
        });
    if (auto done = r.finish(); !done) {
      return std::unexpected(json_error(done.error()).context(fmt::format("parsing {}", where)));
    }
    events = hooks;
  }
  HookRules rules;
  // A file without "hooks" is valid and gives no rules.
  if (!events) return rules;

  // A repeated event key: the later list wins.
  std::vector<std::pair<HookEvent, json::Node>> lists;
  for (auto member : events->members()) {
    auto event = hook_event_from_name(member.key);
    if (!event) {
      TOVAN_LOG_DEBUG(kLogTarget, "Ignoring unknown hook event", {"plugin", plugin}, {"event", member.key});
      continue;
    }
    // Replaces the earlier node unread, so a malformed first list does no harm when a later one
    // follows. The event keeps its first place in the order.
    auto same = std::find_if(lists.begin(), lists.end(), [&](const auto& l) { return l.first == *event; });
    if (same != lists.end()) {
      same->second = member.value;
    } else {
      lists.emplace_back(*event, member.value);
    }
  }

  for (const auto& [event, node] : lists) {
    const auto event_name = hook_event_name(event);
    // The event's rules are read in full before their actions are looked at, so a malformed last
    // rule is reported ahead of a bad action in the first.
    std::vector<RawRule> raw;
    std::optional<json::Error> rules_error;
    if (!node.is_array()) {
      rules_error = node.invalid_type("a sequence");
    } else {
      for (auto e : node.elements()) {
        auto rule = read_raw_rule(e);
        if (!rule) {
          rules_error = std::move(rule.error());
          break;
        }
        raw.push_back(std::move(*rule));
      }
    }
    if (rules_error) {
      return std::unexpected(
          json_error(*rules_error).context(fmt::format("reading `{}` rules in {}", event_name, where)));
    }
    for (auto& rule : raw) {
      std::vector<RawAction> actions;
      for (const auto& a : rule.actions) {
        if (!a.is_object()) return fail(fmt::format("hook action in {} must be an object", where));
        // A missing or null type counts as "command"; another word skips this action alone, before
        // its other fields can cause an error.
        if (auto type = a.find("type")) {
          if (type->value.is_string()) {
            const auto& word = type->value.value().get_ref<const std::string&>();
            if (word != "command") {
              TOVAN_LOG_DEBUG(kLogTarget, "Ignoring unsupported hook action type", {"plugin", plugin},
                              {"action_type", word});
              continue;
            }
          } else if (!type->value.is_null()) {
            return fail(fmt::format("hook action `type` in {} must be a string", where));
          }
        }
        // Checked ahead of the reader below, where command is required and its absence would fail
        // the whole file instead of skipping one action.
        auto command = a.find("command");
        if (!command || command->value.is_null()) {
          TOVAN_LOG_DEBUG(kLogTarget, "Ignoring command hook action with no command", {"plugin", plugin});
          continue;
        }
        if (!command->value.is_string()) {
          return fail(fmt::format("hook action `command` in {} must be a string", where));
        }
        json::ObjectReader r(a, "struct RawCommandAction", {.positional = false});
        RawAction out;
        out.command = r.required<std::string>("command");
        out.timeout = r.optional<std::uint64_t>("timeout");
        out.on_failure = r.defaulted<std::optional<json::Node>>(
            "on_failure", std::nullopt,
            [](const json::Node& v) -> json::Result<std::optional<json::Node>> { return std::optional(v); });
        if (auto done = r.finish(); !done) {
          return std::unexpected(json_error(done.error()).context(fmt::format("reading hook action in {}", where)));
        }
        actions.push_back(std::move(out));
      }
      std::optional<Matcher> matcher;
      // An empty pattern is the same as none: the rule applies to every occurrence. The rule's
      // actions were checked above, so a bad action fails the file even when the pattern would
      // have had the rule skipped.
      if (rule.matcher && !rule.matcher->empty()) {
        auto compiled = Matcher::compile(*rule.matcher);
        if (!compiled) {
          TOVAN_LOG_WARN(kLogTarget, "Invalid hook matcher regex; skipping rule", {"plugin", plugin},
                         {"pattern", *rule.matcher}, {"error", compiled.error()});
          continue;
        }
        matcher = std::move(*compiled);
      }
      HookRule out{plugin, plugin_root, {}, std::move(matcher)};
      for (auto& a : actions) {
        CommandAction action;
        action.command = std::move(a.command);
        // 30 matches the default in CommandAction; a written 0 stays 0.
        action.timeout = std::chrono::seconds(a.timeout.value_or(30));
        // For other events the value is ignored, even if malformed, and Allow remains.
        if (event == HookEvent::PreToolUse && a.on_failure) {
          auto on_failure = read_on_failure(*a.on_failure);
          if (!on_failure) {
            return std::unexpected(
                json_error(on_failure.error()).context(fmt::format("reading on_failure in {}", where)));
          }
          action.on_failure = *on_failure;
        }
        out.actions.push_back(std::move(action));
      }
      // Keeps the promise that a rule has actions: one whose actions were all skipped is dropped.
      // As the map entry is created just below, an event without usable rules does not appear in
      // the result.
      if (out.actions.empty()) continue;
      rules[event].push_back(std::move(out));
    }
  }
  return rules;
}

Result<HookRules> load_hooks_file(const std::filesystem::path& path, const std::string& plugin,
                                  const std::filesystem::path& plugin_root) {
  const std::string where = shown(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(Error(std::error_code(errno, std::generic_category()).message())
                               .context(fmt::format("reading {}", where)));
  }
  std::string bytes;
  char buffer[65536];
  // The last, short read reports failure but still delivers bytes, so gcount decides. A file of
  // 70,000 bytes comes as 65,536 and then 4,464; the next read brings nothing and ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    // A hooks file is a few kilobytes; one without end must not cost the machine.
    if (bytes.size() > kMaxHooksFileBytes) {
      return std::unexpected(Error(fmt::format("the file is larger than the limit of {} bytes", kMaxHooksFileBytes))
                                 .context(fmt::format("reading {}", where)));
    }
  }
  // The loop ends alike at the end of the file and on a read error; bad() tells them apart, so a
  // truncated text is not parsed as if it were whole.
  if (in.bad()) return std::unexpected(Error("read failed").context(fmt::format("reading {}", where)));
  if (!base::is_valid_utf8(bytes)) {
    return std::unexpected(Error("stream did not contain valid UTF-8").context(fmt::format("reading {}", where)));
  }
  return parse_hooks_text(bytes, path, plugin, plugin_root);
}

}  // namespace tovan::hooks
