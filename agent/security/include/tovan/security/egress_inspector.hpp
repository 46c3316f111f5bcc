#pragma once
// The tool inspector named "egress": reports, in the log, every network destination a
// shell or fetch call names (URLs, git remotes, buckets, scp/ssh hosts, registries) and
// the direction of the transfer. Its findings only inform: they never change a decision.

#include <string>
#include <string_view>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/permission/tool_inspector.hpp"

namespace tovan::security {

struct EgressDestination {
  std::string kind;
  std::string destination;
  std::string domain;

  friend bool operator==(const EgressDestination&, const EgressDestination&) = default;
};

enum class EgressDirection { Outbound, Inbound, Unknown };

[[nodiscard]] std::string_view direction_label(EgressDirection direction);
[[nodiscard]] std::vector<EgressDestination> extract_destinations(std::string_view text);
[[nodiscard]] EgressDirection classify_direction(std::string_view text);

class EgressInspector final : public permission::ToolInspector {
public:
  [[nodiscard]] std::string_view name() const override { return "egress"; }
  async::Task<Result<std::vector<permission::InspectionResult>>> inspect(
      std::string session_id, std::span<const conversation::ToolRequest> requests,
      std::span<const conversation::Message> messages, permission::TovanMode mode) override;
  [[nodiscard]] bool is_enabled() const override { return true; }
};

}  // namespace tovan::security
