#pragma once
// A signed-in Google account set up for Code Assist: the project it already has, or one
// from onboarding into a tier, waiting out the service's onboarding operation.

#include <string>

#include "tovan/async/task.hpp"
#include "tovan/base/error.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::gemini_oauth {

struct Endpoints;

// POST "<endpoint>/v1internal:<method>"; a failing status is "Code Assist <method> failed (...)".
async::Task<Result<provider::Json>> code_assist_post(const Endpoints& endpoints, std::string access_token,
                                                        std::string method, provider::Json body);

async::Task<Result<std::string>> setup_code_assist(const Endpoints& endpoints, std::string access_token);

}  // namespace tovan::gemini_oauth
