// Moves the whole front end from one site to another: the stream, the
// conversation maps, the personas and the page. Switches run one at a time in
// call order, each through all of its steps, so the stream always ends on the
// site the selection names. Choosing the site already selected only leads to
// the conversation page.
import { getServerUrl } from '../api/serverUrl';
import type { RemoteSite } from '../api/remoteSiteApi';
import { $Message } from '../kit/message';
import { activeRouter } from '../router/navigation';
import { useCompanionStore } from '../stores/companion';
import { useEventStore } from '../stores/event';
import { useMessageStore } from '../stores/message';
import { useScheduleStore } from '../stores/schedule';

/** Pause between emptying the old site's state and taking the new one. */
export const SWITCH_SETTLE_MS = 100;

let queue: Promise<void> = Promise.resolve();

function enqueue(steps: () => Promise<void>): Promise<void> {
  const run = queue.then(steps).catch((error: unknown) => console.error('切换站点失败:', error));
  queue = run;
  return run;
}

async function switchSteps(id: string, url: string | null, streamUrl: () => Promise<string>): Promise<void> {
  const events = useEventStore();
  const messages = useMessageStore();
  const companion = useCompanionStore();
  if (companion.siteType === id && companion.remoteUrl === url) {
    // Already there: choosing it again must not empty the open conversation. The stream is
    // opened should it have ended (a no-op while it is open), and the page is the one a switch
    // leads to.
    void events.connect(await streamUrl());
    await activeRouter()?.push('/');
    return;
  }
  events.disconnect();
  messages.messagesData = {};
  messages.sessionUrlMap = {};
  useScheduleStore().setSiteType(id);
  await new Promise((resolve) => setTimeout(resolve, SWITCH_SETTLE_MS));
  // Before connecting: the stream picks its site header from the selection.
  companion.setSiteType(id, url);
  await companion.loadCompanions();
  void events.connect(await streamUrl());
  await activeRouter()?.push('/');
}

/** Switches to a remote site; a site without an API URL is refused with a message. */
export function switchToSite(site: RemoteSite): Promise<void> {
  return enqueue(async () => {
    const url = site.userExposeUrls?.api?.url;
    if (!url) {
      $Message.error('远端站点缺少 API 地址，无法切换');
      return;
    }
    await switchSteps(site.remoteId, url, async () => url);
  });
}

/** Switches to the local engine, also when it is already selected. */
export function switchToLocal(): Promise<void> {
  return enqueue(() => switchSteps('local', null, getServerUrl));
}

export function useSiteSwitch(): { switchToSite: typeof switchToSite; switchToLocal: typeof switchToLocal } {
  return { switchToSite, switchToLocal };
}
