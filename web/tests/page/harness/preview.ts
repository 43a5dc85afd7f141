// The Markdown view's test page in Debian's chromium, bridged to a test back end.
import { createTestBackend, type TestBackend } from '../../../src/ipc/testBackend';
import { openTestPage, type OpenedTestPage } from './testPages';

export type { PreviewHarness } from '../preview';

export interface PreviewPage extends OpenedTestPage {
  backend: TestBackend;
}

export async function launchPreview(): Promise<PreviewPage> {
  const backend = createTestBackend({ config: {} });
  return { ...(await openTestPage('preview', backend, '__preview')), backend };
}
