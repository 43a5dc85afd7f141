// The steps both share dialogs take with a package: the signed upload address, the PUT of its
// bytes through the shell's HTTP facility, and what the confirm answer means for the result.
import { pageFetch } from '../../api/pageFacilities';
import type { ShareConfirmation } from '../../api/skillsMarket';

/** What `shareSkillSuccess` carries: the type, and for a private share its code and times. */
export type ShareOutcome = [type: string, code?: string, expireTime?: string | number, createdTime?: string | number];

/**
 * PUTs a package to its signed address. `Content-Length` is a header the page may not set; the
 * binding leaves it out and the shell's client sends the body's length, the same value.
 */
export function putPackage(address: string, bytes: Uint8Array): Promise<Response> {
  return pageFetch(address, {
    method: 'PUT',
    headers: { 'Content-Type': 'application/octet-stream', 'Content-Length': String(bytes.byteLength), Accept: 'application/json' },
    body: bytes,
  });
}

/** The outcome of a confirmed share: a private share with a code carries it, anything else is public. */
export function shareOutcome(shareType: string, answer: ShareConfirmation | null | undefined): ShareOutcome {
  if (shareType === 'PRIVATE' && answer?.code) return ['PRIVATE', answer.code, answer.expireTime, answer.createdTime];
  return ['PUBLIC'];
}

/** The temporary name the optional import writes the package under. */
export const importFileName = (now = Date.now()): string => `tarnwick_import_${now}.zip`;
