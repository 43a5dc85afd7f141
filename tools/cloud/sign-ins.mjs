// The stand-in's sign-in state kept across its restarts: the accounts and their live
// refresh tokens, as a real cloud keeps them in its database. Refresh tokens are kept
// by their SHA-256 digest only, so the file holds nothing a client could present.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export const SIGN_IN_STATE_FILE = 'sign-in-state.json';

/** The key under which a refresh token is held, in memory and in the file. */
export const refreshKey = (token) => createHash('sha256').update(token).digest('hex');

/**
 * The accounts and refresh tokens saved in `dir`; empty maps when there is no folder,
 * no file, or a file that does not read (it is replaced at the next save).
 */
export function loadSignIns(dir) {
  const accounts = new Map();
  const refreshTokens = new Map();
  if (!dir) return { accounts, refreshTokens };
  try {
    const saved = JSON.parse(readFileSync(join(dir, SIGN_IN_STATE_FILE), 'utf8'));
    for (const [phone, record] of Object.entries(saved.accounts ?? {})) {
      if (typeof record?.twId === 'string') accounts.set(phone, { twId: record.twId });
    }
    for (const [key, record] of Object.entries(saved.refreshTokens ?? {})) {
      if (typeof record?.phone === 'string' && accounts.has(record.phone)) {
        refreshTokens.set(key, { phone: record.phone, revoked: false });
      }
    }
  } catch {
    // No saved state yet, or a damaged file: start empty.
  }
  return { accounts, refreshTokens };
}

/** Writes the accounts and the live refresh tokens to `dir` through a temporary file and a rename. */
export function saveSignIns(dir, accounts, refreshTokens) {
  if (!dir) return;
  const live = {};
  for (const [key, entry] of refreshTokens) if (!entry.revoked) live[key] = { phone: entry.phone };
  const text = JSON.stringify({ accounts: Object.fromEntries(accounts), refreshTokens: live }, null, 2);
  mkdirSync(dir, { recursive: true });
  const target = join(dir, SIGN_IN_STATE_FILE);
  const temporary = `${target}.${process.pid}.tmp`;
  writeFileSync(temporary, text, { mode: 0o600 });
  renameSync(temporary, target);
}
