// Event stream throughput: the stand-in engine writes "[burst N P]" (N part updates over
// P text parts, back to back) to the harness page in Debian's chromium, through the shell's
// HTTP facility as the page tests run it. Prints figures; asserts nothing.
//   npm run bench:event-stream -- [--events N] [--parts P]
import { launchEngineClient, type EngineClient } from '../tests/page/harness/engineClient';

declare const window: Window & { __engineClient: EngineClient };

function option(name: string, fallback: number): number {
  const at = process.argv.indexOf(`--${name}`);
  if (at < 0) return fallback;
  const value = Number(process.argv[at + 1]);
  if (!Number.isInteger(value) || value < 1) throw new Error(`--${name} needs a whole number above 0`);
  return value;
}

const events = option('events', 20_000);
const parts = option('parts', 2_000);
const folder = '/tmp/bench';

const h = await launchEngineClient();
try {
  // Where the time goes: how long the page waits for each chunk of the stream (its delivery)
  // against the time between chunks spent handling them (parsing, the stores).
  await h.page.evaluate(() => {
    const read = ReadableStreamDefaultReader.prototype.read;
    const marks = { waiting: 0, chunks: 0, bytes: 0 };
    (window as unknown as { __readMarks: typeof marks }).__readMarks = marks;
    ReadableStreamDefaultReader.prototype.read = async function (this: ReadableStreamDefaultReader<unknown>) {
      const started = performance.now();
      const result = await read.call(this);
      marks.waiting += performance.now() - started;
      if (result.value instanceof Uint8Array) {
        marks.chunks += 1;
        marks.bytes += result.value.length;
      }
      return result;
    } as typeof read;
  });
  await h.page.evaluate((url) => window.__engineClient.connect(url), h.engine.url);
  const run = await h.page.evaluate(
    async ([n, p, dir]) => {
      const ec = window.__engineClient;
      const created = (await ec.sessionApi.createLocalSessions(dir))!;
      let counted = 0;
      let first = 0;
      let last = 0;
      ec.event.setOnMessageCallback((props) => {
        const part = props.part as { text?: unknown } | undefined;
        if (typeof part?.text !== 'string' || !part.text.startsWith('burst part ')) return;
        last = performance.now();
        if (counted === 0) first = last;
        counted += 1;
      });
      const idle = ec.idleAfter(created.id);
      const marks = (window as unknown as { __readMarks: { waiting: number; chunks: number; bytes: number } }).__readMarks;
      const before = { ...marks };
      const sentAt = performance.now();
      await ec.sendText(created.id, `[burst ${n} ${p}]`, dir);
      await idle;
      const streamMs = performance.now() - sentAt;
      const reads = { waiting: marks.waiting - before.waiting, chunks: marks.chunks - before.chunks, bytes: marks.bytes - before.bytes };
      const answer = ec.message.getMessages(created.id).find((e) => e.info.role === 'assistant');
      const texts = (answer?.parts ?? []).map((part) => String(part.text));
      const renderMs = await ec.renderTime(created.id);
      const rendered = document.querySelectorAll('#list li.part').length;
      return { counted, spanMs: last - first, texts, renderMs, rendered, streamMs, reads };
    },
    [events, parts, folder] as const,
  );

  const expectedParts = Math.min(events, parts);
  let wrong = Math.abs(run.texts.length - expectedParts);
  for (let j = 0; j < Math.min(run.texts.length, expectedParts); j += 1) {
    const updates = Math.floor(events / parts) + (j < events % parts ? 1 : 0);
    if (run.texts[j] !== `burst part ${j} update ${updates}`) wrong += 1;
  }
  const perSecond = run.spanMs > 0 ? Math.round((run.counted / run.spanMs) * 1000) : Infinity;
  console.log(`events sent:       ${events} part updates over ${parts} parts`);
  console.log(`events received:   ${run.counted}`);
  console.log(`first to last:     ${run.spanMs.toFixed(1)} ms`);
  console.log(`events per second: ${perSecond}`);
  console.log(`events lost:       ${events - run.counted}`);
  console.log(`wrong final parts: ${wrong} of ${expectedParts}`);
  console.log(`list render:       ${run.renderMs.toFixed(1)} ms for ${run.rendered} parts (mount to next painted frame)`);
  console.log(
    `where the time goes: ${run.streamMs.toFixed(0)} ms from send to idle; waiting for chunks ${run.reads.waiting.toFixed(0)} ms,` +
      ` handling them ${(run.streamMs - run.reads.waiting).toFixed(0)} ms (${run.reads.chunks} chunks, ${(run.reads.bytes / 1e6).toFixed(1)} MB)`,
  );
} finally {
  await h.close();
}
