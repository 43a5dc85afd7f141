// Keys a second the real window takes in: keys typed through XTest as fast as the X server takes
// them, into the composer under a conversation and into a dialog field (the persona form's
// 分身设定), each beside a bare input and a bare text area on the same page (no listener, no
// framework) and a bare copy of the field in the field's own place (the same size, style and
// everything under it, without the field's listeners) and a bare text area as wide as the field at
// the page's top, rounds rotated. A key is counted when the field's input event has run; the rate
// is the keys between the first and the last over that time. Prints; asserts nothing.
//
//   vite-node e2e/bench-keys.ts [--runs N]      (scripts/bench-keys sets up a display)
import { execFileSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { counted } from '../test-support/benchSize';
import { click, IDLE, mainWindowOf, sendPrompt, signInInShell, startApp, typeKeys } from './support';

const at = process.argv.indexOf('--runs');
const runs = at > 0 ? Number(process.argv[at + 1]) : counted(5, 1);
const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
const load = (): string => loadavg().map((l) => l.toFixed(2)).join(' ');
const TEXT = 'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(3);

const app = await startApp();
const shell = app.shell;
const LONG = 900;

/** Keys a second into `selector`: its text emptied, focused by a click, then typed at. */
async function rate(selector: string): Promise<number> {
  await shell.driver.executeSync(
    `const field = document.querySelector(arguments[0]);
     field.value = '';
     field.dispatchEvent(new Event('input', { bubbles: true }));
     window.__arrivals = [];
     return null;`,
    [selector],
  );
  await shell.driver.click(await shell.driver.findElement(selector));
  execFileSync('xdotool', ['windowfocus', '--sync', mainWindowOf(shell)]);
  typeKeys(TEXT, 1);
  await shell.waitFor(`document.querySelector(${JSON.stringify(selector)}).value.length >= ${TEXT.length}`, 'every key', LONG);
  const arrivals = await shell.driver.executeSync<number[]>('return window.__arrivals;');
  return (arrivals.length - 1) / (((arrivals.at(-1) ?? 0) - (arrivals[0] ?? 0)) / 1000);
}

async function placeWideTextArea(selector: string): Promise<void> {
  await shell.driver.executeSync(
    `const box = document.querySelector(arguments[0]).getBoundingClientRect();
     const area = document.createElement('textarea');
     area.id = 'bench-wide-textarea';
     area.rows = 2;
     area.style.cssText = 'position: fixed; top: 40px; left: 4px; z-index: 100000; width: ' + box.width + 'px;';
     document.body.appendChild(area);
     return null;`,
    [selector],
  );
}

async function compare(what: string, selector: string): Promise<void> {
  // The copy goes right after the field's own box, so it is drawn over what the field is drawn over.
  await shell.driver.executeSync(
    `document.querySelector('#bench-bare-copy')?.remove();
     const field = document.querySelector(arguments[0]);
     const copy = field.cloneNode();
     copy.id = 'bench-bare-copy';
     copy.removeAttribute('maxlength');
     (field.closest('.vexlo-input-wrapper') ?? field).after(copy);
     return null;`,
    [selector],
  );
  const sides: Array<[string, string]> = [
    ['field', selector],
    ['bare input', '#bench-bare-input'],
    ['bare text area', '#bench-bare-textarea'],
    ['bare copy', '#bench-bare-copy'],
    ['wide bare text area', '#bench-wide-textarea'],
  ];
  const rates = new Map<string, number[]>(sides.map(([name]) => [name, []]));
  for (let run = 0; run < runs; run++) {
    // Rotated, so that a change of the machine's load falls on every side alike.
    for (let at = 0; at < sides.length; at++) {
      const [name, target] = sides[(run + at) % sides.length]!;
      // A key repaints its line across the whole box: a bare text area as wide as the field, at
      // the page's top, tells the cost of the width from the cost of the place. It is there only
      // for its own run, so that the others' figures hold nothing of it.
      if (name === 'wide bare text area') await placeWideTextArea(selector);
      rates.get(name)!.push(await rate(target));
      if (name === 'wide bare text area') await shell.driver.executeSync(`document.querySelector('#bench-wide-textarea').remove(); return null;`);
    }
  }
  const figure = (name: string): string => {
    const values = rates.get(name)!;
    return `median ${median(values).toFixed(0)} keys/s, least ${Math.min(...values).toFixed(0)} (runs ${values.map((r) => r.toFixed(0)).join(', ')})`;
  };
  const own = median(rates.get('field')!);
  const input = median(rates.get('bare input')!);
  const area = median(rates.get('bare text area')!);
  const copy = median(rates.get('bare copy')!);
  const wide = median(rates.get('wide bare text area')!);
  console.log(
    `${what}: ${figure('field')}; a bare input on the same page ${figure('bare input')}; ` +
      `a bare text area on the same page ${figure('bare text area')}; a bare copy in the field's place ${figure('bare copy')}; ` +
      `a bare text area as wide as the field at the page's top ${figure('wide bare text area')}; ` +
      `${(own / input).toFixed(2)}x the bare input's rate, ${(own / area).toFixed(2)}x the bare text area's, ${(own / copy).toFixed(2)}x the bare copy's, ` +
      `${(own / wide).toFixed(2)}x the wide bare text area's (that one ${(wide / input).toFixed(2)}x the bare input's), ${(1000 / own).toFixed(1)} ms a key`,
  );
}

try {
  await signInInShell(shell, app.cloud);
  await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', LONG);
  // A conversation with a long answer under the composer, as one has after some work.
  await sendPrompt(shell, '[long 20000 40]');
  await shell.waitFor(`document.querySelector('.talk-composer textarea') !== null`, 'the conversation', LONG);
  await shell.waitFor(IDLE, 'the answer to end', LONG);
  // The anchor: a bare input above everything, and the page's record of each field's input events.
  await shell.driver.executeSync(`
    const bare = document.createElement('input');
    bare.id = 'bench-bare-input';
    bare.style.cssText = 'position: fixed; top: 4px; right: 160px; width: 160px; z-index: 100000;';
    document.body.appendChild(bare);
    // A text area, as the composer and the dialog field are: its editing costs the web view more than an input's.
    const area = document.createElement('textarea');
    area.id = 'bench-bare-textarea';
    area.rows = 2;
    area.style.cssText = 'position: fixed; top: 4px; right: 340px; width: 160px; z-index: 100000;';
    document.body.appendChild(area);
    document.addEventListener('input', () => window.__arrivals?.push(performance.now()), true);
    return null;`);
  console.log(`load average at start: ${load()}`);
  console.log(`${TEXT.length} keys a run, typed through XTest with 1 ms between them; ${runs} runs each`);
  await compare('composer under a conversation', '.talk-composer textarea');
  await click(shell, '.nlm-new');
  await shell.waitFor(`document.querySelector('.cf-setting textarea') !== null`, 'the persona form', LONG);
  await compare('persona form, 分身设定', '.cf-setting textarea');
  console.log(`load average at end: ${load()}`);
} finally {
  await app.stop();
}
