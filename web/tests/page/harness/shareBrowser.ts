// Setup file of the page tests: this file's lane cloud, and one chromium for the apps of a test
// file, closed when it ends.
import { afterAll, inject } from 'vitest';
import { shareBrowserPerFile } from './browsers';
import { LANE_CLOUDS_KEY, takeLaneCloud } from './lanes';

takeLaneCloud(inject(LANE_CLOUDS_KEY), Number(process.env.VITEST_POOL_ID ?? 1));
afterAll(shareBrowserPerFile());
