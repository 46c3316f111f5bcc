#include "tovan/builtin_extensions/install_builtin_extensions.hpp"

#include <mutex>

#include <tovan/config/config.hpp>
#include <tovan/extension_manager/platform_registry.hpp>

#include "tovan/analyze/analyze_extension.hpp"
#include "tovan/code_execution/code_execution_client.hpp"
#include "tovan/developer/developer_extension.hpp"
#include "tovan/platform_extensions/apps_extension.hpp"
#include "tovan/platform_extensions/chat_recall.hpp"
#include "tovan/platform_extensions/extension_manager_extension.hpp"
#include "tovan/platform_extensions/orchestrator_extension.hpp"
#include "tovan/platform_extensions/todo_extension.hpp"
#include "tovan/platform_extensions/top_of_mind.hpp"
#include "tovan/schedule_tool/schedule_tool.hpp"
#include "tovan/skills_client/skills_extension.hpp"
#include "tovan/summarize/summarize_extension.hpp"
#include "tovan/summon/summon_client.hpp"

namespace tovan::builtin_extensions {

void install_builtin_extensions() {
  static std::once_flag once;
  std::call_once(once, [] {
    using extension_manager::install_platform_client_factory;
    // The store is taken when a client is built, so installing does not fix it early.
    install_platform_client_factory("skills", [](extension_manager::PlatformExtensionContext ctx) {
      return skills_client::skills_client_factory(config::Config::global())(std::move(ctx));
    });
    install_platform_client_factory("developer", developer::developer_client_factory());
    install_platform_client_factory("todo", platform_extensions::todo_client_factory());
    install_platform_client_factory("tom", platform_extensions::top_of_mind_client_factory());
    install_platform_client_factory("chatrecall", platform_extensions::chat_recall_client_factory());
    install_platform_client_factory("apps", platform_extensions::apps_client_factory());
    install_platform_client_factory("extensionmanager", platform_extensions::extension_manager_client_factory());
    install_platform_client_factory("orchestrator", platform_extensions::orchestrator_client_factory());
    install_platform_client_factory("summon", summon::summon_client_factory());
    install_platform_client_factory("summarize", summarize::summarize_client_factory());
    install_platform_client_factory("code_execution", code_execution::code_execution_client_factory());
    install_platform_client_factory("analyze", analyze::analyze_client_factory());
    // After the factories: only extensions with a client become configuration defaults.
    extension_manager::publish_platform_extensions();
    // Installed after publishing: the scheduler is no configuration default, since only a
    // process that runs a scheduler offers it (its ACP sessions add it themselves); an
    // entry that enables it elsewhere starts nothing instead of failing.
    install_platform_client_factory("scheduler", schedule_tool::scheduler_client_factory());
  });
}

}  // namespace tovan::builtin_extensions
