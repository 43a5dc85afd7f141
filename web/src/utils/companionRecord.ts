// A persona as the front end keeps it, and the engine's avatar record it is
// mapped from and back to.

/** The engine's avatar record, as sent and received. */
export interface AvatarRecord {
  id: string;
  displayName?: string;
  briefIntro?: string;
  emoji?: string;
  identity?: { name?: string; userName?: string; soulProfile?: string } | null;
  isPinned?: boolean;
  default?: boolean;
}

/** A persona ("分身"). */
export interface Companion {
  id: string;
  name: string;
  description: string;
  nickname: { callHim: string; callMe: string };
  setting: string;
  /** A picture URL or a gradient id; absent when the persona has none. */
  avatar?: string;
  isPinned: boolean;
  isDefault: boolean;
  welcomeMessage: string;
  skills: string[];
  lastMessageTime?: number;
  lastMessageContent?: string;
  createdAt: number;
  sessionIds: string[];
}

/** What the form edits; the rest of a persona is the engine's. */
export type CompanionFields = Pick<Companion, 'name' | 'description' | 'nickname' | 'setting'> & { avatar?: string };

/** Create or update body: no `emoji` without an avatar, so an update keeps the stored one. */
export interface AvatarBody {
  displayName: string;
  briefIntro: string;
  emoji?: string;
  identity: { name: string; userName: string; soulProfile: string };
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** Maps an engine record; `now` is the mapping time kept as `createdAt`. */
export function toCompanion(record: AvatarRecord, now: number = Date.now()): Companion {
  const identity = record.identity ?? {};
  const companion: Companion = {
    id: record.id,
    name: text(record.displayName),
    description: text(record.briefIntro),
    nickname: { callHim: text(identity.name), callMe: text(identity.userName) },
    setting: text(identity.soulProfile),
    isPinned: record.isPinned === true,
    isDefault: record.default === true,
    welcomeMessage: '',
    skills: [],
    createdAt: now,
    sessionIds: [],
  };
  if (typeof record.emoji === 'string') companion.avatar = record.emoji;
  return companion;
}

export function toAvatarBody(fields: CompanionFields): AvatarBody {
  const body: AvatarBody = {
    displayName: text(fields.name),
    briefIntro: text(fields.description),
    identity: {
      name: text(fields.nickname?.callHim),
      userName: text(fields.nickname?.callMe),
      soulProfile: text(fields.setting),
    },
  };
  if (fields.avatar) body.emoji = fields.avatar;
  return body;
}

/** A pin change sends the flag alone. */
export const toPinBody = (pinned: boolean): { isPinned: boolean } => ({ isPinned: pinned });

/**
 * The list with persona `id` moved up: a pinned one to the very front, an
 * unpinned one before the first unpinned persona left (or to the end). An id
 * not in the list changes nothing.
 */
export function boosted<T extends { id: string; isPinned: boolean }>(list: readonly T[], id: string): T[] {
  const at = list.findIndex((c) => c.id === id);
  if (at < 0) return [...list];
  const moved = list[at]!;
  const rest = [...list.slice(0, at), ...list.slice(at + 1)];
  if (moved.isPinned) return [moved, ...rest];
  const firstUnpinned = rest.findIndex((c) => !c.isPinned);
  if (firstUnpinned < 0) return [...rest, moved];
  return [...rest.slice(0, firstUnpinned), moved, ...rest.slice(firstUnpinned)];
}
