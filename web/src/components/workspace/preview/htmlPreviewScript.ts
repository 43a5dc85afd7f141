// A previewed HTML page may ask the program to download a file: the page's
// `downloadImage(url, name)` and its ".download-btn" buttons post a message to
// the program's window. The page runs in a sandboxed frame with an origin of its
// own, so a message is all it can send; which messages count is decided here.

export const DOWNLOAD_MESSAGE = 'HTML_PREVIEW_DOWNLOAD';

// Runs inside the previewed page. The click listener sits on the window in the
// capture phase, so it runs before any handler of the page itself, and the click
// stops there: one click posts one message.
const SCRIPT = `<script>(function () {
  function post(url, filename) {
    window.parent.postMessage({ type: '${DOWNLOAD_MESSAGE}', payload: { url: url, filename: filename } }, '*');
  }
  window.downloadImage = post;
  window.addEventListener('click', function (event) {
    var target = event.target;
    var button = target && target.closest ? target.closest('.download-btn') : null;
    if (!button) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    var call = /downloadImage\\(\\s*(['"])([\\s\\S]*?)\\1\\s*,\\s*(['"])([\\s\\S]*?)\\3\\s*\\)/.exec(button.getAttribute('onclick') || '');
    if (call) post(call[2], call[4]);
  }, true);
})();</script>`;

/** The page with the program's script: before the first "</head>", else before the first "<body" (any case), else first. */
export function injectPreviewScript(html: string): string {
  const head = html.indexOf('</head>');
  if (head >= 0) return html.slice(0, head) + SCRIPT + html.slice(head);
  const body = html.search(/<body/i);
  if (body >= 0) return html.slice(0, body) + SCRIPT + html.slice(body);
  return SCRIPT + html;
}

export interface PageDownload {
  url: string;
  filename: string;
}

type Fields = Record<string, unknown>;
const isRecord = (value: unknown): value is Fields => value !== null && typeof value === 'object';

/** The name a downloaded file is offered under: the last segment of what the page said. */
export function downloadName(filename: string, url: string): string {
  const pick = (text: string): string => {
    const segment = text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1).trim();
    return segment === '.' || segment === '..' ? '' : segment;
  };
  const fromUrl = (): string => {
    try {
      return pick(decodeURIComponent(new URL(url).pathname));
    } catch {
      return '';
    }
  };
  return pick(filename) || fromUrl() || 'download';
}

/**
 * The download a message asks for, or null when it does not count: it must come
 * from the preview's own frame (`frame`), carry the download type and an
 * absolute http or https address. Any other frame of the window (a tool's
 * output, a relayed remote page) is ignored.
 */
export function acceptPreviewMessage(event: { source: unknown; data: unknown }, frame: unknown): PageDownload | null {
  if (frame === null || frame === undefined || event.source !== frame) return null;
  const data = event.data;
  if (!isRecord(data) || data.type !== DOWNLOAD_MESSAGE || !isRecord(data.payload)) return null;
  const { url, filename } = data.payload;
  if (typeof url !== 'string') return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return null;
  return { url: parsed.href, filename: downloadName(typeof filename === 'string' ? filename : '', parsed.href) };
}
