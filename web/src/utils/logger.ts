// Forwards the page's console to the shell's log facility, so the shell's daily
// log file (and with it the diagnostics archive) holds the front end's lines too.
import { log, LogLevel } from '../ipc';

type ConsoleMethod = 'log' | 'warn' | 'error' | 'debug';

const levels: Record<ConsoleMethod, LogLevel> = {
  log: LogLevel.Info,
  warn: LogLevel.Warn,
  error: LogLevel.Error,
  debug: LogLevel.Debug,
};

/** Name of the facility the lines go to, as the start line reports it. */
export const LOG_FACILITY_NAME = 'plugin:log';

function describeError(error: Error): string {
  const head = `${error.name}: ${error.message}`;
  return error.stack ? `${head}\n${error.stack}` : head;
}

function formatValue(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return describeError(value);
  try {
    // An Error has no enumerable members and would become "{}", losing the cause.
    const json = JSON.stringify(value, (_key, inner: unknown) => (inner instanceof Error ? describeError(inner) : inner));
    return json === undefined ? String(value) : json;
  } catch {
    // Circular structures, BigInt and the like.
    try {
      return String(value);
    } catch {
      return Object.prototype.toString.call(value);
    }
  }
}

// The console's format specifiers in a leading text; "%%" stands for "%".
const specifier = /%([csdifoO%])/g;

/**
 * Applies the format specifiers of a leading text as the console does: "%c" takes a style
 * argument and draws nothing (a log file has no styles), "%s", "%d", "%i", "%f", "%o" and "%O"
 * take one value each. Answers the text and the arguments no specifier took.
 */
function applyFormat(format: string, rest: readonly unknown[]): { text: string; rest: readonly unknown[] } {
  let used = 0;
  const text = format.replace(specifier, (whole, kind: string) => {
    if (kind === '%') return '%';
    if (used >= rest.length) return whole;
    const value = rest[used++];
    if (kind === 'c') return '';
    if (kind === 'd' || kind === 'i') return String(typeof value === 'symbol' ? NaN : parseInt(String(value), 10));
    if (kind === 'f') return String(typeof value === 'symbol' ? NaN : parseFloat(String(value)));
    return formatValue(value);
  });
  return { text, rest: rest.slice(used) };
}

/**
 * One log line: a leading text's format specifiers applied (styles dropped), then texts as they
 * are, errors with name, message and stack, other values as JSON.
 */
export function formatLogArgs(args: readonly unknown[]): string {
  const [first, ...others] = args;
  if (typeof first !== 'string' || !first.includes('%')) return args.map(formatValue).join(' ');
  const { text, rest } = applyFormat(first, others);
  return [text, ...rest.map(formatValue)].join(' ');
}

let installed = false;

/** Replaces console.log/warn/error/debug with forwarding versions; does nothing after the first call. */
export function initLogger(): void {
  if (installed) return;
  installed = true;
  const kept = {
    log: console.log.bind(console),
    warn: console.warn.bind(console),
    error: console.error.bind(console),
    debug: console.debug.bind(console),
  };
  try {
    let forwarding = false;
    for (const method of Object.keys(levels) as ConsoleMethod[]) {
      const original = kept[method];
      console[method] = (...args: unknown[]): void => {
        original(...args);
        // A console call made while a line is being forwarded stays local, so a
        // failing transport can never loop through itself.
        if (forwarding) return;
        forwarding = true;
        try {
          const line = formatLogArgs(args);
          log(levels[method], line).catch((error: unknown) => kept.warn('[Logger] 日志转发失败:', error));
        } catch (error) {
          kept.warn('[Logger] 日志转发失败:', error);
        } finally {
          forwarding = false;
        }
      };
    }
    console.log(`[Logger] 初始化完成，使用 ${LOG_FACILITY_NAME}`);
  } catch (error) {
    kept.error('[Logger] 初始化失败:', error);
  }
}
