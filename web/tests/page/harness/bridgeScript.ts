// The page side of the test back end: a bridge object of the shell's shape whose
// calls go to Node through the binding. Bytes travel as Base64 both ways. Only the top
// frame gets it.
export function bridgeScript(): void {
  // Frames get no bindings, as in the shell.
  if (window !== window.top) return;
  type Listener = { event: string; handler: (e: { event: string; payload: unknown }) => void };
  const w = window as unknown as Record<string, unknown>;
  const call = w.__tarnwickBackend as (cmd: string, body: unknown) => Promise<{ ok: boolean; value: unknown }>;
  const listeners = new Map<number, Listener>();
  let nextId = 1;
  const toB64 = (bytes: Uint8Array): string => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const encode = (value: unknown): unknown => {
    if (value instanceof Uint8Array) return { __b64: toB64(value) };
    if (value && typeof value === 'object' && !Array.isArray(value)) {
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, encode(v)]));
    }
    return value;
  };
  const decode = (value: unknown): unknown => {
    if (value && typeof value === 'object' && '__b64' in (value as object)) {
      const text = atob((value as { __b64: string }).__b64);
      // A plain loop: a mapping callback per byte slowed large streamed bodies by a third.
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
      return bytes;
    }
    return value;
  };
  const deliver = (event: string, payload: unknown): void => {
    for (const l of [...listeners.values()]) if (l.event === event) l.handler({ event, payload });
  };
  w.__tarnwickDeliver = deliver;
  w.__TARNWICK_IPC__ = {
    windowLabel: 'main',
    async invoke(cmd: string, body: unknown) {
      const answer = await call(cmd, encode(body ?? {}));
      if (!answer.ok) throw decode(answer.value);
      return decode(answer.value);
    },
    async listen(event: string, handler: Listener['handler']) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return async () => void listeners.delete(id);
    },
    async emit(event: string, payload?: unknown) {
      deliver(event, payload);
    },
    async emitTo(label: string, event: string, payload?: unknown) {
      if (label === 'main') deliver(event, payload);
    },
  };
}
