CREATE TABLE message (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account TEXT NOT NULL,
  folder TEXT NOT NULL,
  uidvalidity INTEGER NOT NULL,
  uid INTEGER NOT NULL,
  flags TEXT NOT NULL DEFAULT '',
  message_id TEXT NOT NULL DEFAULT '',
  in_reply_to TEXT NOT NULL DEFAULT '',
  date INTEGER NOT NULL DEFAULT 0,
  from_addr TEXT NOT NULL DEFAULT '',
  from_name TEXT NOT NULL DEFAULT '',
  to_addrs TEXT NOT NULL DEFAULT '',
  subject TEXT NOT NULL DEFAULT '',
  snippet TEXT NOT NULL DEFAULT '',
  has_attachments INTEGER NOT NULL DEFAULT 0,
  has_calendar INTEGER NOT NULL DEFAULT 0,
  invite_start INTEGER,
  invite_all_day INTEGER NOT NULL DEFAULT 0,
  bulk INTEGER NOT NULL DEFAULT 0,
  auto INTEGER NOT NULL DEFAULT 0,
  important INTEGER NOT NULL DEFAULT 0,
  priority INTEGER,
  label TEXT,
  reason TEXT,
  prioritized_by TEXT,
  selected INTEGER NOT NULL DEFAULT 0,
  draft_status TEXT,
  draft_requested INTEGER, draft_text TEXT, send_unsettled INTEGER NOT NULL DEFAULT 0,
  UNIQUE (account, folder, uidvalidity, uid)
);
CREATE TABLE sqlite_sequence(name,seq);
CREATE INDEX message_date ON message (account, folder, date DESC);
CREATE TABLE folder_state (
  account TEXT NOT NULL,
  folder TEXT NOT NULL,
  uidvalidity INTEGER NOT NULL,
  highest_modseq INTEGER,
  last_uid INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (account, folder)
);
CREATE INDEX message_message_id ON message (message_id);
CREATE TABLE summary (id INTEGER PRIMARY KEY CHECK (id = 1), headline TEXT NOT NULL, generated_ms INTEGER NOT NULL);
CREATE TABLE errands (kind TEXT PRIMARY KEY, started INTEGER NOT NULL, code TEXT NOT NULL);
CREATE TABLE handed (message_id INTEGER PRIMARY KEY, at INTEGER NOT NULL);
CREATE TABLE chat_access (thread TEXT PRIMARY KEY, at INTEGER NOT NULL, draft INTEGER NOT NULL DEFAULT 0);
CREATE TABLE chat_seen (thread TEXT NOT NULL, message_id INTEGER NOT NULL, PRIMARY KEY (thread, message_id));
CREATE TABLE setting (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE action_grant (
  thread TEXT NOT NULL,
  key TEXT NOT NULL,
  until INTEGER NOT NULL,
  PRIMARY KEY (thread, key)
);
CREATE TABLE sent_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  thread TEXT NOT NULL,
  at INTEGER NOT NULL,
  digest TEXT NOT NULL
);
