// Stable row ids. The id is the first 8 bytes of SHA-256 over
// "{namespace}:{key}", big-endian, with bit 63 cleared, so it is never
// negative and depends on nothing but the two texts. The digest is fed in
// three pieces, with no joined string.
//
// The collision check looks the id up in the target table and walks up to
// 99 suffixed alternates; a rebuild that meets the same collision finds its
// own row at the same alternate, because rows keep the unsuffixed key.
#include "index_build/stable_ids.h"

// SHA256_Init and its kin are deprecated in OpenSSL 3 but remain the
// lightest way to one digest.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "index_build/pragma_profiles.h"
#include "support/env.h"

namespace index_build {

namespace {

// The low-level calls: no context to allocate and no provider fetch, which
// would load the configuration and leave per-thread state in each parse
// thread.
std::int64_t id_from_pieces(std::string_view ns, std::string_view key, std::string_view suffix_a,
                            std::string_view suffix_b) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, ns.data(), ns.size());
  SHA256_Update(&ctx, ":", 1);
  SHA256_Update(&ctx, key.data(), key.size());
  if (!suffix_a.empty()) SHA256_Update(&ctx, suffix_a.data(), suffix_a.size());
  if (!suffix_b.empty()) SHA256_Update(&ctx, suffix_b.data(), suffix_b.size());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &ctx);
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  return static_cast<std::int64_t>(value & 0x7fffffffffffffffULL);
}

// "taken" when a row holds the id under another key.
support::Result<bool> id_taken(sql_index::Statement& stmt, std::int64_t id, std::string_view key) {
  QUOR_TRY_STATUS(stmt.reset());
  QUOR_TRY_STATUS(stmt.bind_int64(1, id));
  QUOR_TRY(bool row, stmt.step());
  if (!row) return false;
  if (stmt.column_is_null(0)) {
    return sql_index::artifacts::sql_error({0, "Invalid column type Null at index: 0, name: stable_key"});
  }
  return stmt.column_text(0) != key;
}

}  // namespace

std::int64_t stable_id(std::string_view ns, std::string_view key) { return id_from_pieces(ns, key, {}, {}); }

bool collision_checks_enabled() {
  if (auto value = support::env_text("QUOR_SQL_COLLISION_CHECKS")) {
    if (*value == "0") return false;
    if (*value == "1") return true;
  }
  return !bulk_projection_enabled();
}

support::Result<std::int64_t> collision_safe_id(sql_index::Connection& connection, std::string_view table,
                                                std::string_view id_column, std::string_view key,
                                                std::string_view ns, std::vector<std::string>& warnings) {
  if (!collision_checks_enabled()) return stable_id(ns, key);
  std::string sql = R"sql(SELECT stable_key FROM )sql";
  sql.append(table).append(R"sql( WHERE )sql").append(id_column).append(R"sql( = ?1)sql");
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(sql));
  for (int attempt = 0; attempt <= 99; ++attempt) {
    std::string suffix = attempt == 0 ? std::string() : std::to_string(attempt);
    std::int64_t id = attempt == 0 ? stable_id(ns, key) : id_from_pieces(ns, key, ":collision:", suffix);
    QUOR_TRY(bool taken, id_taken(*stmt, id, key));
    if (!taken) {
      QUOR_TRY_STATUS(stmt->reset());
      return id;
    }
    std::string warning = "hash_collision:";
    warning.append(table).append(":").append(key).append(":").append(std::to_string(attempt));
    warnings.push_back(std::move(warning));
  }
  QUOR_TRY_STATUS(stmt->reset());
  return sql_index::artifacts::sql_error({0, "Query is not read-only"});
}

}  // namespace index_build
