/*
 * Layers command-line residency options over settings taken from the environment. An absent option
 * leaves the environment's value in place, so the order matters: the environment is read first and
 * each given option then overwrites one field.
 */
#include "cli/handlers/residency_options.h"

#include "cli/command_dispatch.h"
#include "index_build/memory_pressure.h"

namespace cli {

residency::SqlResidencyOptions residency_options_for_cli(std::string_view subcommand,
                                                         const std::optional<std::string>& mode,
                                                         const std::optional<std::string>& external_default_tier,
                                                         const std::optional<std::string>& cold_projection,
                                                         std::optional<std::uint64_t> target_rss_mb) {
  residency::SqlResidencyOptions r = residency::SqlResidencyOptions::from_env_for_cli();
  if (mode) {
    auto v = residency::residency_mode_from_value(*mode);
    // `internal_error` ends the process with exit code 101, so the dereference below never meets
    // an empty value.
    if (!v) internal_error(subcommand, "--sql-residency value does not convert: " + *mode);
    r.mode = *v;
  }
  if (external_default_tier) {
    auto v = residency::residency_tier_from_value(*external_default_tier);
    if (!v) internal_error(subcommand, "--sql-external-default-tier value does not convert: " + *external_default_tier);
    r.external_default_tier = *v;
  }
  if (cold_projection) {
    auto v = residency::cold_projection_from_value(*cold_projection);
    if (!v) internal_error(subcommand, "--sql-cold-projection value does not convert: " + *cold_projection);
    r.cold_projection = *v;
  }
  // Presence decides, not the value: a given 0 still replaces the environment's target.
  if (target_rss_mb) r.resident_target_rss_kb = index_build::mb_to_kb(*target_rss_mb);
  return r;
}

}  // namespace cli
