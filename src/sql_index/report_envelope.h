// The envelope keys that SQL-side reports declare inline (`op`, `freshness`
// or `receipt`, `artifactHashes`, `sourceWrites`, `localArtifactWrites`, the
// authority flags, `safetyLanguage`, `warnings`), the value-tree form in
// which every report leaves the system, and reading the envelope back out
// of a report's value.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sql_index/receipts.h"
#include "support/json.h"
#include "support/result.h"

namespace sql_index {

// The value tree of a record's file form: every object's keys in ascending
// byte order. An integer must fit 64 bits (unsigned, or signed when
// negative); a larger one fails with invalid data
// "serialize report value: number out of range".
support::Result<support::json::Value> report_value(support::json::Value record);

// `freshness` (else `receipt`) read as a FreshnessReceipt; when neither key
// is there or the value does not read as one, the flat `sourceEpochHash`
// and `indexFreshness` texts (absent / "unknown" otherwise).
FreshnessReceipt envelope_freshness(const support::json::Value& report);

// `artifactHashes` when it reads as ArtifactHashes (an empty object gives
// three absent members); otherwise the digests of the files on disk.
ArtifactHashes envelope_artifact_hashes(const support::json::Value& report,
                                        const std::filesystem::path& artifact_root);

// The text elements of `warnings`, in order; none when missing or no array.
std::vector<std::string> envelope_warnings(const support::json::Value& report);

}  // namespace sql_index
