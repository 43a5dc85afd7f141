// Setup file of the page tests: this file's lane cloud, one chromium for the apps of a test file,
// closed when it ends, and what its pages showed when a test of it failed.
import { afterAll, beforeEach, inject } from 'vitest';
import { shareBrowserPerFile } from './browsers';
import { keepFailedPages } from './failedPages';
import { LANE_CLOUDS_KEY, takeLaneCloud } from './lanes';

takeLaneCloud(inject(LANE_CLOUDS_KEY), Number(process.env.VITEST_POOL_ID ?? 1));
afterAll(shareBrowserPerFile());
beforeEach(({ task, onTestFailed }) => {
  onTestFailed(() => keepFailedPages(task.file.name, task.name));
});
