#pragma once
// The tool inspector named "permission": decides each request from the session's mode,
// the user's stored levels, the tools' read-only annotations and, in smart_approve mode,
// the read-only judge for the requests nothing else decides. Tools the judge does not
// find read-only are remembered as ask_before in the "smart_approve" category.

#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "tovan/async/async_mutex.hpp"
#include "tovan/provider/provider_slot.hpp"
#include "tovan/permission/permission_manager.hpp"
#include "tovan/permission/tool_inspector.hpp"

namespace tovan::permission {

// The agent's current provider; the judge's call holds its lock for its whole length.
using ProviderSlot = provider::ProviderSlot;

// Asks the model which requests only read. Never fails: any problem is an empty list.
class ReadOnlyJudge {
public:
  virtual ~ReadOnlyJudge() = default;
  // The ids of the requests judged read-only.
  virtual async::Task<std::vector<std::string>> detect_read_only_tools(
      std::shared_ptr<provider::Provider> provider, std::string session_id,
      std::vector<conversation::ToolRequest> requests) = 0;
};

// A tool about to be offered to the model, as far as its annotations matter here:
// readOnlyHint when the tool declares it.
struct AnnotatedTool {
  std::string name;
  std::optional<bool> read_only_hint;
};

inline constexpr std::string_view kExtensionManagementTool = "extensionmanager__manage_extensions";

class PermissionInspector final : public ToolInspector {
public:
  PermissionInspector(std::shared_ptr<PermissionManager> store, std::shared_ptr<ProviderSlot> provider_slot,
                      std::shared_ptr<ReadOnlyJudge> judge);

  [[nodiscard]] std::string_view name() const override { return "permission"; }
  // Never fails.
  async::Task<Result<std::vector<InspectionResult>>> inspect(std::string session_id,
                                                                std::span<const conversation::ToolRequest> requests,
                                                                std::span<const conversation::Message> messages,
                                                                TovanMode mode) override;
  [[nodiscard]] bool is_enabled() const override { return true; }

  // Before each smart_approve turn: the read-only set becomes the tools annotated
  // readOnlyHint true, and the ones annotated false are recorded as ask_before in
  // "smart_approve" (the file is not touched when there are none).
  [[nodiscard]] PermissionResult<> apply_tool_annotations(std::span<const AnnotatedTool> tools);
  [[nodiscard]] bool is_read_only_annotated(std::string_view tool_name) const;

  [[nodiscard]] const std::shared_ptr<PermissionManager>& permission_store() const { return store_; }

private:
  std::shared_ptr<PermissionManager> store_;
  std::shared_ptr<ProviderSlot> provider_slot_;
  std::shared_ptr<ReadOnlyJudge> judge_;
  mutable std::shared_mutex read_only_mutex_;
  std::set<std::string, std::less<>> read_only_;
};

}  // namespace tovan::permission
