// A small W3C WebDriver client over fetch: just what the real-shell tests use.
import { PATIENCE_MS } from './wait';

/** Error answer of the driver, with its W3C error code. */
export class WebDriverError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(`${code}: ${message}`);
  }
}

/** Outcome of a page script run by `run`: the resolved value or the rejected one. */
export type PageOutcome<T = unknown> = { ok: true; value: T } | { ok: false; error: unknown };

async function request(method: string, url: string, body?: unknown): Promise<unknown> {
  const response = await fetch(url, {
    method,
    headers: body === undefined ? undefined : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  const parsed = text ? (JSON.parse(text) as { value?: unknown }) : {};
  const value = parsed.value;
  if (!response.ok) {
    const err = (value ?? {}) as { error?: string; message?: string };
    throw new WebDriverError(err.error ?? `http ${response.status}`, err.message ?? text);
  }
  return value;
}

/** Waits until the driver at `base` answers its status as ready, polling every 50 ms for the tests' patience. */
export async function waitForDriver(base: string, attempts = PATIENCE_MS / 50): Promise<void> {
  for (let i = 0; i < attempts; i++) {
    try {
      const status = (await request('GET', `${base}/status`)) as { ready?: boolean };
      if (status.ready !== false) return;
    } catch {
      // Not listening yet.
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebDriver at ${base} never became ready`);
}

/** One WebDriver session. */
/** The key under which WebDriver names an element in a command's arguments. */
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverSession {
  private constructor(
    private readonly base: string,
    readonly id: string,
    readonly capabilities: Record<string, unknown>,
  ) {}

  /** Creates a session with the given capabilities object (the value of "capabilities"). */
  static async create(base: string, capabilities: Record<string, unknown>): Promise<WebDriverSession> {
    const value = (await request('POST', `${base}/session`, { capabilities })) as {
      sessionId: string;
      capabilities: Record<string, unknown>;
    };
    return new WebDriverSession(base, value.sessionId, value.capabilities);
  }

  private call(method: string, path: string, body?: unknown): Promise<unknown> {
    return request(method, `${this.base}/session/${this.id}${path}`, body);
  }

  /** Runs a synchronous script body in the page (`arguments` holds `args`). */
  async executeSync<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return (await this.call('POST', '/execute/sync', { script, args })) as T;
  }

  /** Runs an asynchronous script body; it finishes by calling `arguments[arguments.length - 1]`. */
  async executeAsync<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return (await this.call('POST', '/execute/async', { script, args })) as T;
  }

  /**
   * Runs the body of an async function in the page, with `args` as `args`, and
   * reports whether it resolved or rejected and with what value. Rejected Error
   * objects come back as their message.
   */
  run<T = unknown>(body: string, args: unknown[] = []): Promise<PageOutcome<T>> {
    const script = `
      const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      (async () => { ${body} })().then(
        (value) => done({ ok: true, value: value === undefined ? null : value }),
        (error) => done({ ok: false, error: error instanceof Error ? { message: error.message } : error }),
      );`;
    return this.executeAsync<PageOutcome<T>>(script, args);
  }

  /** Like `run`, but throws when the page rejects. */
  async value<T = unknown>(body: string, args: unknown[] = []): Promise<T> {
    const outcome = await this.run<T>(body, args);
    if (!outcome.ok) throw new Error(`page script rejected: ${JSON.stringify(outcome.error)}`);
    return outcome.value;
  }

  /** A PNG of the current window. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.call('GET', '/screenshot')) as string, 'base64');
  }

  async url(): Promise<string> {
    return (await this.call('GET', '/url')) as string;
  }

  async title(): Promise<string> {
    return (await this.call('GET', '/title')) as string;
  }

  async windowHandle(): Promise<string> {
    return (await this.call('GET', '/window')) as string;
  }

  async windowHandles(): Promise<string[]> {
    return (await this.call('GET', '/window/handles')) as string[];
  }

  /** Makes the window with `handle` the one later commands address. */
  async switchToWindow(handle: string): Promise<void> {
    await this.call('POST', '/window', { handle });
  }

  /** Id of the first element matching a CSS selector in the current window. */
  async findElement(selector: string): Promise<string> {
    const found = (await this.call('POST', '/element', { using: 'css selector', value: selector })) as Record<string, string>;
    const id = Object.values(found)[0];
    if (id === undefined) throw new WebDriverError('no such element', selector);
    return id;
  }

  /** Clicks an element as a user would: the page sees a real pointer press and release. */
  async click(elementId: string): Promise<void> {
    await this.call('POST', `/element/${elementId}/click`, {});
  }

  /** Types `text` into an element; on a file input it chooses the file at that path, as WebDriver has it. */
  async sendKeys(elementId: string, text: string): Promise<void> {
    await this.call('POST', `/element/${elementId}/value`, { text });
  }

  /**
   * Makes the frame that `elementId` (a frame element of the current context) holds the one
   * later commands address; null goes back to the top frame. The driver reaches frames of any origin.
   */
  async switchToFrame(elementId: string | null): Promise<void> {
    await this.call('POST', '/frame', { id: elementId === null ? null : { [ELEMENT_KEY]: elementId } });
  }

  async setTimeouts(timeouts: { script?: number; pageLoad?: number; implicit?: number }): Promise<void> {
    await this.call('POST', '/timeouts', timeouts);
  }

  /** Ends the session; the driver closes the program it started. */
  async delete(): Promise<void> {
    await this.call('DELETE', '');
  }
}
