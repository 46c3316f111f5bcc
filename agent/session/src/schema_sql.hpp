/*
 * Holds the SQLite statements that build the session database, plus a query that tells whether it
 * has been built. The tables and indexes are created with IF NOT EXISTS, so running them again
 * does no harm, but it does not bring an older table up to date either: a column added here needs
 * its own change for existing databases. The tables have to be created before the indexes on them.
 */
#pragma once
// The table and index definitions of sessions.db as a fresh database receives them.

namespace tovan::session::sql {

inline constexpr const char* create_schema_version =
    "CREATE TABLE IF NOT EXISTS schema_version (\n"
    "    version INTEGER PRIMARY KEY,\n"
    "    applied_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
    ")";

// The token and cost columns have no default, so NULL means not recorded, as distinct from zero.
// The time defaults apply at insert alone, so updated_at must be set by each later update. The
// parent and project ids carry no foreign key, so SQLite does not check them.
inline constexpr const char* create_sessions =
    "CREATE TABLE IF NOT EXISTS sessions (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    name TEXT NOT NULL DEFAULT '',\n"
    "    description TEXT NOT NULL DEFAULT '',\n"
    "    user_set_name BOOLEAN DEFAULT FALSE,\n"
    "    session_type TEXT NOT NULL DEFAULT 'user',\n"
    "    working_dir TEXT NOT NULL,\n"
    "    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n"
    "    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n"
    "    extension_data TEXT DEFAULT '{}',\n"
    "    total_tokens INTEGER,\n"
    "    input_tokens INTEGER,\n"
    "    output_tokens INTEGER,\n"
    "    cache_read_tokens INTEGER,\n"
    "    cache_write_tokens INTEGER,\n"
    "    accumulated_total_tokens INTEGER,\n"
    "    accumulated_input_tokens INTEGER,\n"
    "    accumulated_output_tokens INTEGER,\n"
    "    accumulated_cache_read_tokens INTEGER,\n"
    "    accumulated_cache_write_tokens INTEGER,\n"
    "    accumulated_cost REAL,\n"
    "    schedule_id TEXT,\n"
    "    recipe_json TEXT,\n"
    "    user_recipe_values_json TEXT,\n"
    "    provider_name TEXT,\n"
    "    model_config_json TEXT,\n"
    "    tovan_mode TEXT NOT NULL DEFAULT 'auto',\n"
    "    archived_at TIMESTAMP,\n"
    "    project_id TEXT,\n"
    "    parent_session_id TEXT\n"
    ")";

// The reference to sessions has no cascade: where foreign keys are enforced, a session's messages
// must be deleted before the session. SQLite enforces them only on connections that switch them
// on.
inline constexpr const char* create_messages =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    message_id TEXT,\n"
    "    session_id TEXT NOT NULL REFERENCES sessions(id),\n"
    "    role TEXT NOT NULL,\n"
    "    content_json TEXT NOT NULL,\n"
    "    created_timestamp INTEGER NOT NULL,\n"
    "    timestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n"
    "    tokens INTEGER,\n"
    "    metadata_json TEXT\n"
    ")";

// Unlike messages, these rows go with their session through the cascade, again only where foreign
// keys are enforced.
inline constexpr const char* create_usage_ledger =
    "CREATE TABLE IF NOT EXISTS usage_ledger (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,\n"
    "    created_timestamp INTEGER NOT NULL,\n"
    "    model TEXT,\n"
    "    input_tokens INTEGER,\n"
    "    output_tokens INTEGER,\n"
    "    total_tokens INTEGER,\n"
    "    cache_read_tokens INTEGER,\n"
    "    cache_write_tokens INTEGER,\n"
    "    cost REAL,\n"
    "    cost_source TEXT,\n"
    "    is_compaction INTEGER DEFAULT 0\n"
    ")";

// One statement per string, since SQLite's prepare compiles just the first statement of a text.
// The index on session, created time and id lets one session's messages be read in order without a
// sort.
inline constexpr const char* indexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_messages_session ON messages(session_id)",
    "CREATE INDEX IF NOT EXISTS idx_messages_timestamp ON messages(timestamp)",
    "CREATE INDEX IF NOT EXISTS idx_messages_message_id ON messages(message_id)",
    "CREATE INDEX IF NOT EXISTS idx_messages_session_created ON messages(session_id, created_timestamp, id)",
    "CREATE INDEX IF NOT EXISTS idx_sessions_updated ON sessions(updated_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_sessions_type ON sessions(session_type)",
    "CREATE INDEX IF NOT EXISTS idx_sessions_parent ON sessions(parent_session_id)",
    "CREATE INDEX IF NOT EXISTS idx_usage_ledger_session ON usage_ledger(session_id)",
};

inline constexpr const char* create_threads =
    "CREATE TABLE IF NOT EXISTS threads (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    name TEXT NOT NULL DEFAULT 'New Chat',\n"
    "    user_set_name BOOLEAN DEFAULT FALSE,\n"
    "    working_dir TEXT,\n"
    "    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n"
    "    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n"
    "    archived_at TIMESTAMP,\n"
    "    metadata_json TEXT DEFAULT '{}'\n"
    ")";

// Only thread_id is a checked reference; session_id is plain text and may be NULL.
inline constexpr const char* create_thread_messages =
    "CREATE TABLE IF NOT EXISTS thread_messages (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    thread_id TEXT NOT NULL REFERENCES threads(id),\n"
    "    session_id TEXT,\n"
    "    message_id TEXT,\n"
    "    role TEXT NOT NULL,\n"
    "    content_json TEXT NOT NULL,\n"
    "    created_timestamp INTEGER NOT NULL,\n"
    "    metadata_json TEXT DEFAULT '{}'\n"
    ")";

// Always yields one row, 1 or 0, so the caller need not handle an empty result.
inline constexpr const char* table_exists =
    "SELECT EXISTS (SELECT name FROM sqlite_master WHERE type='table' AND name='schema_version')";

}  // namespace tovan::session::sql
