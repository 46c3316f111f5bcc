/*
 * Hands the extension manager a client factory for each platform extension, under the string key
 * that names it; the orchestrator's factory, for one, builds a client only when it is later called
 * with a context.
 */
#include "tovan/platform_extensions/install_platform_extensions.hpp"

#include "tovan/platform_extensions/apps_extension.hpp"
#include "tovan/platform_extensions/chat_recall.hpp"
#include "tovan/platform_extensions/extension_manager_extension.hpp"
#include "tovan/platform_extensions/orchestrator_extension.hpp"
#include "tovan/platform_extensions/todo_extension.hpp"
#include "tovan/platform_extensions/top_of_mind.hpp"

namespace tovan::platform_extensions {

// The six keys differ from one another, so no call replaces an earlier one and their order carries
// no meaning.
void install_platform_extensions() {
  extension_manager::install_platform_client_factory("todo", todo_client_factory());
  extension_manager::install_platform_client_factory("tom", top_of_mind_client_factory());
  extension_manager::install_platform_client_factory("chatrecall", chat_recall_client_factory());
  extension_manager::install_platform_client_factory("apps", apps_client_factory());
  extension_manager::install_platform_client_factory("extensionmanager", extension_manager_client_factory());
  extension_manager::install_platform_client_factory("orchestrator", orchestrator_client_factory());
}

}  // namespace tovan::platform_extensions
