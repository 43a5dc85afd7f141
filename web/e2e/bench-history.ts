// A long conversation opened in the real shell's web view, as a user opens it: a click on the
// conversation in the left menu, the history fetched from the stand-in engine through the shell,
// and the view drawn to its first painted frame with the last answer's text on screen. Beside it
// the anchor: the same view opening a conversation that holds only the turns the long one draws,
// with answers of the same shape not shown before. Both start from a short conversation, so that
// what is measured is the view changing conversations, not the page around it mounting; the rounds
// take the two sides in turn, each with answers not shown before. Two figures per side: from the
// click (the fetch through the shell included) and from the history being handed to the view.
// Prints the median and the least of each and the load; fails when a side could not be measured.
//
//   vite-node e2e/bench-history.ts [--rounds N] [--turns N]
// Needs DISPLAY (scripts/bench-conversation starts a private Xvfb) and the build (scripts/build).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { counted } from '../test-support/benchSize';
import { question, reply } from '../test-support/benchReplies';
import { startApp, typeInto } from './support/app';
import { signInInShell } from './support/standins';

const option = (name: string, fallback: number): number => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const rounds = option('--rounds', counted(5, 1));
// The view draws every turn of a short conversation: the smallest run still windows its turns.
const turns = option('--turns', counted(1_000, 40));
if (!Number.isInteger(rounds) || rounds < 1 || !Number.isInteger(turns) || turns < 2) throw new Error('--rounds and --turns take whole numbers');
const load = (): string => loadavg().map((l) => l.toFixed(2)).join(' ');
const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
const ms = (value: number): string => `${value.toFixed(1)} ms`;
const spread = (values: number[]): string => `median ${ms(median(values))} (least ${ms(Math.min(...values))})`;
/** The anchor conversations of a round: one per count of drawn turns up to this. */
const MOST_DRAWN = 8;
const LONG = 900;

interface Seeded {
  title: string;
  directory: string;
  avatarId: string;
  messages: Array<{ role: string; text: string }>;
}

const workspace = mkdtempSync(join(tmpdir(), 'tarnwick-bench-history-'));
let seedNumber = 0;
/** A conversation of `count` turns, each a question and an answer of 1,500 characters not used elsewhere. */
function conversation(title: string, count: number): Seeded {
  const base = ++seedNumber * 100_000;
  return {
    title,
    directory: workspace,
    avatarId: 'default',
    messages: Array.from({ length: count }, (_, i) => [
      { role: 'user', text: question(i) },
      { role: 'assistant', text: reply(1500, base + i) },
    ]).flat(),
  };
}

// Titles no other title holds: the left menu shows a persona's latest three, and finds the others by search.
const longTitle = (round: number): string => `长对话-${round}-`;
const anchorTitle = (round: number, drawn: number): string => `锚-${round}-${drawn}-`;
const REST = '休息-';
const seeded: Seeded[] = [
  conversation('预热-长-', turns),
  conversation('预热-短-', 2),
  { title: REST, directory: workspace, avatarId: 'default', messages: [{ role: 'user', text: '你好' }, { role: 'assistant', text: '你好！' }] },
];
for (let round = 0; round < rounds; round++) {
  seeded.push(conversation(longTitle(round), turns));
  for (let drawn = 1; drawn <= MOST_DRAWN; drawn++) seeded.push(conversation(anchorTitle(round, drawn), drawn));
}
const seedFile = join(workspace, 'conversations.json');
writeFileSync(seedFile, JSON.stringify(seeded));

// In the page: a click on the conversation titled args[0] in the left menu, to the first painted
// frame that shows its last turn, the question args[1] with its answer's text. The message
// store's `setSessionCache` is wrapped for this one call, to note when the history reaches the view.
const OPEN = `
  const [title, last] = args;
  const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('message');
  const own = store.setSessionCache;
  let handed = 0;
  store.setSessionCache = (...given) => {
    handed = performance.now();
    store.setSessionCache = own;
    return own(...given);
  };
  const item = [...document.querySelectorAll('.nlm-session')].find((e) => e.querySelector('.nlm-session-name')?.textContent.trim() === title);
  if (!item) throw new Error('no conversation ' + title + ' in the left menu');
  const shown = () => {
    const all = document.querySelectorAll('.model-talk .session-turn');
    const turn = all[all.length - 1];
    return turn !== undefined && turn.querySelector('.turn-user-text')?.textContent === last && (turn.querySelector('.turn-assistant .md-preview')?.textContent ?? '').length > 0;
  };
  const start = performance.now();
  await new Promise((done) => {
    const watcher = new MutationObserver(() => {
      if (!shown()) return;
      watcher.disconnect();
      done();
    });
    watcher.observe(document.body, { childList: true, subtree: true, characterData: true });
    item.click();
  });
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const end = performance.now();
  store.setSessionCache = own;
  if (handed === 0) throw new Error('the history of ' + title + ' never reached the view');
  return { fromClick: end - start, fromHistory: end - handed, drawn: document.querySelectorAll('.model-talk .session-turn').length };`;

interface Opened {
  fromClick: number;
  fromHistory: number;
  drawn: number;
}

const app = await startApp({ env: { STANDIN_ENGINE_CONVERSATION_SEED: seedFile } });
const shell = app.shell;
try {
  await signInInShell(shell, app.cloud);
  await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', LONG);
  await shell.waitFor(`document.querySelector('.nlm-companion[data-companion-id="default"]') !== null`, 'the default persona', LONG);
  const find = async (title: string): Promise<void> => {
    await typeInto(shell, '.nlm-search input', title);
    await shell.waitFor(
      `[...document.querySelectorAll('.nlm-session-name')].some((e) => e.textContent.trim() === ${JSON.stringify(title)})`,
      `${title} found in the left menu`,
      LONG,
    );
  };
  /** Opens the conversation titled `title`, whose last question is `last`, from the short one. */
  const open = async (title: string, last: string): Promise<Opened> => {
    await find(REST);
    await shell.driver.value(OPEN, [REST, '你好']);
    await find(title);
    return shell.driver.value<Opened>(OPEN, [title, last]);
  };
  // Warm-up: the first opening loads the view's code and the fonts.
  const warm = await open('预热-长-', question(turns - 1));
  await open('预热-短-', question(1));
  if (warm.drawn < 1 || warm.drawn > MOST_DRAWN) throw new Error(`the view drew ${warm.drawn} turns; the anchors hold 1 to ${MOST_DRAWN}`);
  const drawn = warm.drawn;
  console.log(`load average at start: ${load()}`);
  console.log(
    `A history of ${turns} turns (answers of 1,500 characters) opened from the left menu in the real shell's web view, to the first painted frame with the last answer shown;` +
      ` ${rounds} alternating rounds, answers not shown before in each (target: within 1.5x the anchor, the same view holding only the ${drawn} turns it draws):`,
  );
  const long: Opened[] = [];
  const anchor: Opened[] = [];
  for (let round = 0; round < rounds; round++) {
    const longRound = async (): Promise<void> => void long.push(await open(longTitle(round), question(turns - 1)));
    const anchorRound = async (): Promise<void> => void anchor.push(await open(anchorTitle(round, drawn), question(drawn - 1)));
    for (const side of round % 2 === 0 ? [longRound, anchorRound] : [anchorRound, longRound]) await side();
  }
  const drawnCounts = [...new Set(long.map((o) => o.drawn))].join(', ');
  const figure = (side: Opened[], pick: (o: Opened) => number): string => spread(side.map(pick));
  const ratio = (pick: (o: Opened) => number): string =>
    `${(median(long.map(pick)) / median(anchor.map(pick))).toFixed(2)}x median, ${(Math.min(...long.map(pick)) / Math.min(...anchor.map(pick))).toFixed(2)}x least`;
  console.log(`  history handed to the view, to painted: ${turns} turns (${drawnCounts} drawn) ${figure(long, (o) => o.fromHistory)}; anchor ${figure(anchor, (o) => o.fromHistory)}; ${ratio((o) => o.fromHistory)}`);
  console.log(`  click, to painted (the history's fetch included): ${turns} turns ${figure(long, (o) => o.fromClick)}; anchor ${figure(anchor, (o) => o.fromClick)}; ${ratio((o) => o.fromClick)}`);
  console.log(`load average at end: ${load()}`);
} finally {
  await app.stop();
  rmSync(workspace, { recursive: true, force: true });
}
