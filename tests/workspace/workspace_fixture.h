// The home code index of the residency tests and workspace members.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "residency/residency_fixture.h"
#include "workspace/index_sets.h"

namespace workspace_test {

using residency_test::add_files;
using residency_test::home_index;

// A member input with the command line's defaults but for its role and tier.
inline workspace::SqlIndexSetMemberInput member_input(
    std::string set, std::string key, std::string root, residency::SqlRepoRole role,
    residency::SqlResidencyTier tier = residency::SqlResidencyTier::cold) {
  workspace::SqlIndexSetMemberInput m;
  m.set_key = std::move(set);
  m.member_key = std::move(key);
  m.root = std::move(root);
  m.role = role;
  m.tier = tier;
  return m;
}

}  // namespace workspace_test
