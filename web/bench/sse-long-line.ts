// The stream parser on one long data line fed in 64 KiB pieces, as a slow stream delivers it:
// processor time for 4 MiB and 16 MiB, beside an anchor that keeps the unfinished line as one
// string and scans it whole at every piece. Four times the text should take about four times
// the time; the anchor shows what a parser costs that does not. Prints; asserts nothing.
//   npm run bench:sse-long-line
import { createSseParser } from '../src/api/sse';
import { counted } from '../test-support/benchSize';

interface Pushes {
  push(text: string): void;
}

/** The anchor: the unfinished line is one string, searched from its start at every piece. */
function rescanningParser(onData: (data: string) => void): Pushes {
  let buffer = '';
  return {
    push(text) {
      buffer += text;
      for (let cut = buffer.indexOf('\n'); cut >= 0; cut = buffer.indexOf('\n')) {
        const line = buffer.slice(0, cut);
        buffer = buffer.slice(cut + 1);
        if (line.startsWith('data:')) onData(line.slice(5).trim());
      }
    },
  };
}

const piece = 'x'.repeat(64 * 1024);

/** Processor time in milliseconds to feed one event whose data line is `length` characters. */
function feed(make: (onData: (data: string) => void) => Pushes, length: number): number {
  let seen = 0;
  const parser = make((data) => (seen += data.length));
  const started = process.cpuUsage();
  parser.push('data: ');
  for (let fed = 6; fed < length; fed += piece.length) parser.push(piece.slice(0, Math.min(piece.length, length - fed)));
  parser.push('\n\n');
  const spent = process.cpuUsage(started);
  if (seen !== length - 6) throw new Error(`fed ${length - 6} characters, ${seen} came out`);
  return (spent.user + spent.system) / 1000;
}

/** The fastest of `runs`: collections and other processes add time, never take it away. */
function fastest(make: (onData: (data: string) => void) => Pushes, length: number, runs: number): number {
  let best = Infinity;
  for (let run = 0; run < runs; run += 1) best = Math.min(best, feed(make, length));
  return best;
}

// The smallest run feeds lines of 64 and 256 KiB rather than MiB.
const MiB = counted(1024 * 1024, 16 * 1024);
feed(createSseParser, MiB); // warm-up
for (const [name, make, runs] of [
  ['stream parser', createSseParser, 7],
  ['anchor (rescans the line)', rescanningParser, 1],
] as const) {
  const small = fastest(make, 4 * MiB, runs);
  const large = fastest(make, 16 * MiB, runs);
  console.log(`${name}: 4 MiB ${small.toFixed(1)} ms, 16 MiB ${large.toFixed(1)} ms, ratio ${(large / Math.max(small, 1)).toFixed(1)}`);
}
