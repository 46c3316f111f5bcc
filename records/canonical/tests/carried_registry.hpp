#pragma once
// The process-wide registry over the carried catalog, which the tests read.

#include <gtest/gtest.h>

#include "tovan/canonical/canonical_model_registry.hpp"

namespace tovan::canonical::testing {

inline const CanonicalModelRegistry& registry() {
  auto r = CanonicalModelRegistry::global();
  EXPECT_TRUE(r.has_value());
  return **r;
}

}  // namespace tovan::canonical::testing
