/*
 * Marks messages for the model alone, setting both visibility flags rather than relying on
 * defaults.
 */
#include "tovan/context_mgmt/model_call.hpp"

namespace tovan::context_mgmt {

conversation::MessageMetadata agent_only_metadata() {
  conversation::MessageMetadata m;
  m.user_visible = false;
  m.agent_visible = true;
  return m;
}

}  // namespace tovan::context_mgmt
