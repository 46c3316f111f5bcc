/*
 * Finds the network destinations named in tool calls and reports them without blocking anything.
 * EgressInspector::inspect picks the text argument of each network or shell tool call, has
 * extract_destinations pull out addresses by pattern, drops those already reported in the same
 * run, and asks classify_direction which way the data seems to flow. Each new destination is
 * logged, and each request with at least one gets a single result that allows the call. The
 * patterns are built once, on first use, and shared by these steps.
 */
#include "tovan/security/egress_inspector.hpp"

#include <array>
#include <set>
#include <unordered_set>

#include <tovan/security/log_target.hpp>
#include <tovan/unicode/case_mapping.hpp>

#include "tovan/async/task.hpp"
#include "tovan/conversation/patterns.hpp"
#include "tovan/log/log.hpp"
#include "tovan/session/text_utils.hpp"

namespace tovan::security {
namespace {

using conversation::Pattern;

// Group numbers matter here, since extract_destinations reads hosts by group: group 1 for most
// patterns, group 2 for generic, whose group 1 is the tool name.
struct Patterns {
  Pattern url{R"((?i)(https?|ftp)://[^\s'"<>|;&)]+)"};
  Pattern git_remote{R"(git@([^:]+):([^\s'"]+))"};
  Pattern s3{R"(s3://([^/\s'"]+)(/[^\s'"]*)?)"};
  Pattern gcs{R"(gs://([^/\s'"]+)(/[^\s'"]*)?)"};
  Pattern scp{R"((?:scp|rsync)\s+.*?(?:\S+@)?([a-zA-Z0-9][\w.-]+):)"};
  Pattern ssh{R"(ssh\s+(?:-\w+\s+\S+\s+)*(?:\S+@)?([a-zA-Z0-9][\w.-]+))"};
  Pattern docker{R"(docker\s+(?:push|login)\s+(?:--[^\s]+\s+)*([^\s'"]+))"};
  Pattern generic{
      R"((?i)\b(fetch|nc|ncat|netcat|ftp|sftp|socat|httpie|xh)\b[^\n]*?\b((?:[a-zA-Z0-9](?:[a-zA-Z0-9\-]*[a-zA-Z0-9])?\.)+[a-zA-Z]{2,})\b)"};
  // The command must open the text or follow a newline or one of ; & |, so "echo npm publish" does
  // not count as publishing.
  Pattern npm{R"((?:^|[;&|]\s*|\n)\s*npm\s+publish(?:\s|$))"};
  Pattern cargo{R"((?:^|[;&|]\s*|\n)\s*cargo\s+publish(?:\s|$))"};
  Pattern curl_upload{
      R"((?i)\bcurl\b.*(-X\s*(POST|PUT|PATCH)|--data|--data-raw|--data-binary|-d\s|-F\s|--form|--upload-file|-T\s))"};
  Pattern wget_upload{R"((?i)\bwget\b.*(--post-data|--post-file|--body-data|--body-file))"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

std::string lower(std::string_view text) {
  return unicode::to_lower(text, unicode::CaseLocale::process);
}

std::string url_host(std::string_view url) {
  std::string_view rest = url;
  if (auto p = rest.find("://"); p != std::string_view::npos) rest = rest.substr(p + 3);
  rest = rest.substr(0, rest.find('/'));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.find('[') != std::string_view::npos) {
    // A bracketed IPv6 host is full of colons, so it ends at the bracket: "[::1]:80" gives "::1".
    rest = rest.substr(0, rest.find(']'));
    while (!rest.empty() && rest.front() == '[') rest.remove_prefix(1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  return std::string(rest);
}

// Names are matched whole or by a suffix after a double underscore, so "web__fetch" counts and
// "prefetch" does not.
bool is_network_tool(std::string_view name) {
  return name == "fetch" || name == "web_fetch" || name == "http_request" || name == "browser_navigate" ||
         name.ends_with("__fetch") || name.ends_with("__web_fetch") || name.ends_with("__browser_navigate");
}

bool is_shell_tool(std::string_view name) {
  return name == "shell" || name == "bash" || name == "terminal" || name == "run_command" ||
         name == "execute_command" || name.ends_with("__shell") || name.ends_with("__bash") ||
         name.ends_with("__terminal");
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string_view direction_label(EgressDirection direction) {
  switch (direction) {
    case EgressDirection::Outbound: return "outbound";
    case EgressDirection::Inbound: return "inbound";
    case EgressDirection::Unknown: return "unknown";
  }
  return "unknown";
}

// Results are grouped by pattern, in the order below, not by position in the text. The same
// address can turn up more than once; inspect removes repeats by destination.
std::vector<EgressDestination> extract_destinations(std::string_view text) {
  const auto& p = patterns();
  std::vector<EgressDestination> out;
  for (const auto& m : p.url.find_all(text)) {
    std::string matched(m.group(text, 0));
    std::string host = url_host(matched);
    if (!host.empty()) out.push_back({"url", matched, host});
  }
  for (const auto& m : p.git_remote.find_all(text)) {
    out.push_back({"git_remote", std::string(m.group(text, 0)), std::string(m.group(text, 1))});
  }
  for (const auto& m : p.s3.find_all(text)) {
    out.push_back({"s3_bucket", std::string(m.group(text, 0)), std::string(m.group(text, 1)) + ".s3.amazonaws.com"});
  }
  for (const auto& m : p.gcs.find_all(text)) {
    out.push_back(
        {"gcs_bucket", std::string(m.group(text, 0)), std::string(m.group(text, 1)) + ".storage.googleapis.com"});
  }
  for (const auto& m : p.scp.find_all(text)) {
    out.push_back({"scp_target", std::string(m.group(text, 0)), std::string(m.group(text, 1))});
  }
  for (const auto& m : p.ssh.find_all(text)) {
    out.push_back({"ssh_target", std::string(m.group(text, 0)), std::string(m.group(text, 1))});
  }
  for (const auto& m : p.docker.find_all(text)) {
    std::string reference(m.group(text, 1));
    // The registry is whatever precedes the first slash: reg.example/app:1 gives reg.example.
    out.push_back({"docker_registry", reference, reference.substr(0, reference.find('/'))});
  }
  std::set<std::string> known;
  for (const auto& d : out) known.insert(lower(d.domain));
  for (const auto& m : p.generic.find_all(text)) {
    std::string host(m.group(text, 2));
    if (known.contains(lower(host))) continue;
    out.push_back({"generic_network", std::string(m.group(text, 0)), host});
  }
  // A publish command names no host, so a fixed registry domain stands for it, listed once however
  // often the command occurs.
  if (p.npm.search(text)) out.push_back({"package_publish", "npm publish", "registry.npmjs.org"});
  if (p.cargo.search(text)) out.push_back({"package_publish", "cargo publish", "crates.io"});
  return out;
}

// Gives one direction for the whole text, and the first rule that matches decides, so the order
// counts: "git pull && git push" is Outbound because pushes are tested first. A plain URL from a
// network tool fits no rule and stays Unknown.
EgressDirection classify_direction(std::string_view text) {
  const std::string low = lower(text);
  const auto any = [&](std::initializer_list<std::string_view> parts) {
    for (auto part : parts) {
      if (contains(low, part)) return true;
    }
    return false;
  };
  if (any({"git push", "git remote add"})) return EgressDirection::Outbound;
  if (any({"git clone", "git pull", "git fetch"})) return EgressDirection::Inbound;
  if (any({"gh repo create", "gh repo fork"})) return EgressDirection::Outbound;
  // Has to precede the plain curl and wget rule further down, which would call an upload Inbound.
  if (patterns().curl_upload.search(text) || patterns().wget_upload.search(text)) return EgressDirection::Outbound;
  if (any({"npm publish", "cargo publish", "pip upload", "twine upload", "gem push", "docker push"})) {
    return EgressDirection::Outbound;
  }
  if (any({"docker pull"})) return EgressDirection::Inbound;
  if (any({"scp ", "rsync "})) {
    // The last word is taken as the copy target, and a colon in it marks a remote one: "scp a.txt
    // host:/tmp" is Outbound, "scp host:/tmp/a ." is Inbound.
    auto pieces = session::split_whitespace(text);
    if (!pieces.empty() && contains(pieces.back(), ":")) return EgressDirection::Outbound;
    return EgressDirection::Inbound;
  }
  if (any({"curl ", "wget "})) return EgressDirection::Inbound;
  return EgressDirection::Unknown;
}

async::Task<Result<std::vector<permission::InspectionResult>>> EgressInspector::inspect(
    std::string, std::span<const conversation::ToolRequest> requests, std::span<const conversation::Message>,
    permission::TovanMode) {
  std::vector<permission::InspectionResult> results;
  // Spans all requests of this call, so a destination is reported only for the first request that
  // names it. A later request with nothing new gets no result.
  std::unordered_set<std::string> seen;
  for (const auto& request : requests) {
    if (!request.tool_call) continue;
    const auto& call = *request.tool_call;
    // Static storage matters: keys is a view that outlives the block in which it is assigned.
    static constexpr std::array<std::string_view, 3> kNetworkKeys{"url", "uri", "endpoint"};
    static constexpr std::array<std::string_view, 4> kShellKeys{"command", "cmd", "script", "input"};
    std::span<const std::string_view> keys;
    if (is_network_tool(call.name)) {
      keys = kNetworkKeys;
    } else if (is_shell_tool(call.name)) {
      keys = kShellKeys;
    } else {
      continue;
    }
    if (!call.arguments || !call.arguments->is_object()) continue;
    std::optional<std::string> text;
    // The first key holding a string wins; a key that is present with another type is passed over
    // and the next is tried.
    for (auto key : keys) {
      auto it = call.arguments->find(std::string(key));
      if (it != call.arguments->end() && it->is_string()) {
        text = it->get<std::string>();
        break;
      }
    }
    if (!text) continue;
    std::vector<EgressDestination> kept;
    for (auto& d : extract_destinations(*text)) {
      if (seen.insert(d.destination).second) kept.push_back(std::move(d));
    }
    if (kept.empty()) continue;
    const auto direction = classify_direction(*text);
    std::string listed;
    for (const auto& d : kept) {
      TOVAN_LOG_INFO(kEgressLogTarget, "network egress detected", {"security.event_type", "egress"},
                     {"security.action", "LOG"}, {"security.threat_type", "data_exfiltration"},
                     {"network.destination", d.destination}, {"network.domain", d.domain},
                     {"network.egress_kind", d.kind}, {"network.direction", std::string(direction_label(direction))},
                     {"tool.name", call.name});
      if (!listed.empty()) listed += ", ";
      listed += d.destination;
    }
    // The direction goes to the log only; the result carries the joined destinations.
    results.push_back({.tool_request_id = request.id,
                       .action = permission::InspectionAction::allow(),
                       .reason = "Egress destinations detected: " + listed,
                       .confidence = 0.0f,
                       .inspector_name = "egress",
                       .finding_id = std::nullopt});
  }
  co_return results;
}

}  // namespace tovan::security
