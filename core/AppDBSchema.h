// The upgrade steps of the database schema, one per version.
#pragma once

#include <cstdint>
#include <vector>

struct TDatabaseUpgradeStep {
  int32_t FromVersion;
  std::vector<const char*> Statements;  // in the order they run
};

// The steps from version 1 to 2 up to 6 to 7, in order.
const std::vector<TDatabaseUpgradeStep>& DatabaseUpgradeSteps();
