// The height of a growing text box, measured in a hidden twin of the box. Sizing the box
// itself (height "auto", read the scroll height, set it back) laid the whole page out on every
// key, twice: in a conversation page that cost most of a key's time. The twin is taken out of
// the flow, so measuring it lays out the twin alone, and the box is touched only when its
// height actually changes.

export interface AutosizeRows {
  minRows?: number;
  maxRows?: number;
}

/** What of the box's style decides how its text wraps and how tall it is. */
const COPIED = [
  'box-sizing',
  'width',
  'font-family',
  'font-size',
  'font-weight',
  'font-style',
  'letter-spacing',
  'line-height',
  'text-indent',
  'text-transform',
  'word-spacing',
  'word-break',
  'overflow-wrap',
  'white-space',
  'tab-size',
  'padding-top',
  'padding-bottom',
  'padding-left',
  'padding-right',
  'border-top-width',
  'border-bottom-width',
  'border-left-width',
  'border-right-width',
  'border-top-style',
  'border-bottom-style',
  'border-left-style',
  'border-right-style',
] as const;

const px = (value: string): number => Number.parseFloat(value) || 0;

export interface Autosizer {
  /**
   * Sets the box's height for its current text; a change of width is noticed here too. With
   * `grownOnly` the text only gained characters since the last fit, so the box can only grow:
   * the box's own overflow tells whether it must, without the twin.
   */
  fit(grownOnly?: boolean): void;
  /** Removes the twin. */
  dispose(): void;
}

export function autosizer(area: HTMLTextAreaElement, rows: () => AutosizeRows): Autosizer {
  let twin: HTMLTextAreaElement | null = null;
  // The twin takes the box's style again after the box changed size (a wider window wraps
  // the text otherwise); reading it on every key would lay the page out again.
  let restyle = true;
  const watcher =
    typeof ResizeObserver === 'undefined'
      ? null
      : new ResizeObserver(() => {
          restyle = true;
          fit();
        });
  watcher?.observe(area);
  let lineHeight = 20;
  let borders = 0;
  let shown = '';

  function ensureTwin(): HTMLTextAreaElement {
    if (twin) return twin;
    twin = document.createElement('textarea');
    twin.setAttribute('aria-hidden', 'true');
    twin.tabIndex = -1;
    twin.readOnly = true;
    twin.className = 'vexlo-input-autosize-twin';
    document.body.appendChild(twin);
    return twin;
  }

  /** Copies the box's text style to the twin after the box changed size (and on the first fit). */
  function style(target: HTMLTextAreaElement): void {
    restyle = watcher === null;
    const computed = getComputedStyle(area);
    const copied = COPIED.map((name) => `${name}:${computed.getPropertyValue(name)}`).join(';');
    // Out of the flow and unseen; height "auto" gives the scroll height of `rows` lines or the text.
    target.style.cssText = `${copied};position:absolute;top:0;left:-10000px;visibility:hidden;pointer-events:none;height:auto;min-height:0;max-height:none;overflow:hidden;contain:layout paint;`;
    lineHeight = px(computed.lineHeight) || 20;
    borders = computed.boxSizing === 'border-box' ? px(computed.borderTopWidth) + px(computed.borderBottomWidth) : 0;
  }

  /** The box's height for a content height (padding included), within the rows. */
  function bounded(content: number): string {
    const { minRows, maxRows } = rows();
    let height = content;
    if (minRows) height = Math.max(height, minRows * lineHeight);
    if (maxRows) height = Math.min(height, maxRows * lineHeight);
    return `${height + borders}px`;
  }

  function fit(grownOnly = false): void {
    if (!area.isConnected) return;
    if (grownOnly && !restyle && shown !== '' && area.style.height === shown) {
      // Text added can only make the box taller. Writing the twin's text and laying it out on
      // every key cost more than the key itself in a long page; the box's own scroll height,
      // read where the frame lays the page out anyway, says whether it still holds its text.
      const { maxRows } = rows();
      if (maxRows && shown === bounded(maxRows * lineHeight)) return;
      if (area.scrollHeight <= area.clientHeight) return;
    }
    const target = ensureTwin();
    if (restyle) {
      // Not laid out (a hidden page): nothing to measure against until it shows.
      if (area.getClientRects().length === 0) return;
      style(target);
    }
    target.rows = area.rows;
    target.value = area.value;
    const next = bounded(target.scrollHeight);
    if (next === shown && area.style.height === next) return;
    shown = next;
    area.style.height = next;
  }

  return {
    fit,
    dispose(): void {
      watcher?.disconnect();
      twin?.remove();
      twin = null;
    },
  };
}
