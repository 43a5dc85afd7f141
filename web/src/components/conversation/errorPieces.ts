// An error text cut into plain pieces and link pieces.
import type { ErrorLink } from '../../api/handleSessionError';

export interface ErrorPiece {
  text: string;
  url?: string;
}

/** Every occurrence of every link's text, in the order they stand; overlapping ones are skipped. */
export function splitByLinks(message: string, links: readonly ErrorLink[] = []): ErrorPiece[] {
  const hits: Array<{ at: number; link: ErrorLink }> = [];
  for (const link of links) {
    if (link.text === '') continue;
    for (let at = message.indexOf(link.text); at >= 0; at = message.indexOf(link.text, at + link.text.length)) {
      hits.push({ at, link });
    }
  }
  hits.sort((a, b) => a.at - b.at);
  const pieces: ErrorPiece[] = [];
  let cursor = 0;
  for (const { at, link } of hits) {
    if (at < cursor) continue;
    if (at > cursor) pieces.push({ text: message.slice(cursor, at) });
    pieces.push({ text: link.text, url: link.url });
    cursor = at + link.text.length;
  }
  if (cursor < message.length || pieces.length === 0) pieces.push({ text: message.slice(cursor) });
  return pieces;
}
