// Dotted version comparison shared by the OS gate, the update prompt and the home shell.

function pieceValue(piece: string | undefined): number | null {
  if (piece === undefined) return 0;
  const digits = /^\d+/.exec(piece);
  return digits ? Number.parseInt(digits[0], 10) : null;
}

/** -1, 0 or 1 as `a` is older than, equal to or newer than `b`; a piece without leading digits compares equal. */
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const left = a.split('.');
  const right = b.split('.');
  const length = Math.max(left.length, right.length);
  for (let i = 0; i < length; i++) {
    const x = pieceValue(left[i]);
    const y = pieceValue(right[i]);
    if (x === null || y === null) continue;
    if (x < y) return -1;
    if (x > y) return 1;
  }
  return 0;
}

/** Whether `latest` is newer than `current`. */
export function isNewerVersion(current: string, latest: string): boolean {
  return compareVersions(current, latest) === -1;
}
