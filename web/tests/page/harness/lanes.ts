// The page tests run in lanes beside each other on a machine with cores to spare (a file of them
// waits on its browser much of its time). Each lane has a stand-in cloud of its own, since a test
// resets the cloud and makes it fail. The page is built for one cloud address: a lane's browser
// reaches its lane's cloud at that address, and so does the test back end's HTTP facility.
import { availableParallelism } from 'node:os';
import { STAND_IN_CLOUD_URL } from './cloudPort';

/**
 * How many files run at once: TARNWICK_PAGE_LANES, else one lane per two cores beyond the first
 * two that this process may use (taskset counts), at most three. On two cores the files run one
 * after another: lanes side by side there only slow each other down.
 */
export function pageLanes(): number {
  const asked = Number(process.env.TARNWICK_PAGE_LANES);
  if (Number.isInteger(asked) && asked > 0) return asked;
  return Math.max(1, Math.min(3, Math.floor(availableParallelism() / 2) - 1));
}

/** The lane clouds' addresses, which the page tests' set-up hands to their files. */
export const LANE_CLOUDS_KEY = 'tarnwickLaneClouds';
declare module 'vitest' {
  export interface ProvidedContext {
    tarnwickLaneClouds: string[];
  }
}

/** The setup file's variable for this file's lane cloud: its address, for requests from Node. */
const LANE_CLOUD_VARIABLE = 'TARNWICK_LANE_CLOUD_URL';

/** Makes `clouds[lane]` this process's cloud; lanes are counted from 1, as the test pool counts its workers. */
export function takeLaneCloud(clouds: readonly string[], lane: number): void {
  process.env[LANE_CLOUD_VARIABLE] = clouds[(lane - 1) % clouds.length] ?? STAND_IN_CLOUD_URL;
}

/** The stand-in cloud of this process's lane, for requests from Node: the page's own address when no lane was taken. */
export function laneCloudUrl(): string {
  return process.env[LANE_CLOUD_VARIABLE] ?? STAND_IN_CLOUD_URL;
}

/** Chromium's switch that sends the page's requests for its cloud to this lane's, if another. */
export function laneBrowserArgs(): string[] {
  return Object.entries(laneHostRule()).map(([from, to]) => `--host-resolver-rules=MAP ${from} ${to}`);
}

/** The "host:port" rule that sends what goes to the page's cloud address to this lane's cloud, if another. */
export function laneHostRule(): Record<string, string> {
  const page = new URL(STAND_IN_CLOUD_URL).host;
  const lane = new URL(laneCloudUrl()).host;
  return lane === page ? {} : { [page]: lane };
}
