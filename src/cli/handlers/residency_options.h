// Residency settings of the SQL subcommands that take residency options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "residency/residency.h"

namespace cli {

// `SqlResidencyOptions::from_env_for_cli`, then each option that was given
// replaces its field: --sql-residency the mode, --sql-external-default-tier
// the external default tier, --sql-cold-projection the cold projection, and
// --sql-resident-target-rss-mb the target (MiB times 1024, saturating). A
// text that does not convert is an internal error of `subcommand`.
residency::SqlResidencyOptions residency_options_for_cli(std::string_view subcommand,
                                                         const std::optional<std::string>& mode,
                                                         const std::optional<std::string>& external_default_tier,
                                                         const std::optional<std::string>& cold_projection,
                                                         std::optional<std::uint64_t> target_rss_mb);

}  // namespace cli
