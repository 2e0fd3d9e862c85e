// The one entry point of the ledger ops: the router passes the artifact
// root, the op name and the request's `evidence` value (JSON null when the
// request has none). Every call opens the ledger (creating and migrating it
// when missing) before the op is matched, except the report on a missing
// ledger file, which answers the empty report and creates nothing. The
// connection is closed when the call returns.
#pragma once

#include <filesystem>
#include <string_view>

#include "evidence_ledger/store.h"
#include "support/json.h"

namespace evidence_ledger {

// The op's JSON answer, or an invalid-input error with its text:
// "open evidence ledger db failed: {e}", "unsupported evidence ledger op:
// {op}", or the op's own.
store::OpResult handle_evidence_command(const std::filesystem::path& artifact_root, std::string_view op,
                                        const support::json::Value& payload);

}  // namespace evidence_ledger
