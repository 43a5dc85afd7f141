// Request objects leave out the members the caller did not give: the receivers
// tell an absent member from one that is present with a value.

/** A copy of `record` without its undefined members. */
export function withoutAbsent<T extends Record<string, unknown>>(record: T): Partial<T> {
  const out: Partial<T> = {};
  for (const key of Object.keys(record) as Array<keyof T>) {
    if (record[key] !== undefined) out[key] = record[key];
  }
  return out;
}
