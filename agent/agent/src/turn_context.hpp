#pragma once
// Moved to the public headers; kept for sources not yet switched.
#include "tovan/agent/turn_context.hpp"
