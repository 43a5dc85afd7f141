// Setup file of the page tests: one chromium for the apps of a test file, closed when it ends.
import { afterAll } from 'vitest';
import { shareBrowserPerFile } from './browsers';

afterAll(shareBrowserPerFile());
