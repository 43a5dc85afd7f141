// The home shell with the real conversation page, over the shell's HTTP
// protocol: a scripted engine with its streamed event stream, the real stores.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h } from 'vue';
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router';
import { forgetServerUrl } from '../../api/serverUrl';
import NewLeftMenu from '../../components/leftMenu/NewLeftMenu.vue';
import { fakeDesktop, fakeFs } from '../../ipc/testing';
import kit from '../../kit';
import { DOCS_URL } from '../../settings';
import { useCompanionStore } from '../../stores/companion';
import { useEventStore } from '../../stores/event';
import HomeLayout from '../talk/HomeLayout.vue';
import { answerJson, ENGINE, engineBed, type EngineBed } from '../talk/engineBed';
import NewIndex from './NewIndex.vue';

let bed: EngineBed;
let router: Router;
let opened: string[];

enableAutoUnmount(afterEach);

const blank = { render: () => null };

beforeEach(async () => {
  document.body.innerHTML = '';
  setActivePinia(createPinia());
  forgetServerUrl();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  bed = await engineBed();
  opened = fakeDesktop(bed.mock).opened;
  // This machine has seen the tour.
  const files = fakeFs(bed.mock);
  bed.mock.handle('get_app_data_dir', () => '/data');
  files.file('/data/guide_flag.json', '{"1.5.0":true}');
  bed.answers.set('GET /avatar', () =>
    answerJson([
      { id: 'default', displayName: 'Tarnwick', default: true },
      { id: 'avt_r', displayName: '研究员' },
      { id: 'avt_w', displayName: '写手' },
    ]),
  );
  bed.answers.set('GET /session', () => answerJson([]));
});
afterEach(() => {
  vi.restoreAllMocks();
  bed.mock.uninstall();
});

async function mountShell(path = '/talk'): Promise<VueWrapper> {
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      {
        path: '/home',
        name: 'home',
        component: NewIndex,
        children: [
          { path: '/talk', name: 'talk', component: HomeLayout },
          { path: '/skills', name: 'skills', component: blank },
          { path: '/schedule', name: 'schedule', component: blank },
          { path: '/connect', name: 'connect', component: blank },
          {
            path: '/setting',
            name: 'setting',
            component: defineComponent({ render: () => h(RouterView) }),
            redirect: '/setting/account',
            children: [{ path: 'account', name: 'settingAccount', component: blank }],
          },
        ],
      },
    ],
  });
  await router.push(path);
  const wrapper = mount(defineComponent({ render: () => h(RouterView) }), {
    global: { plugins: [kit, router], stubs: { helpCenter: true } },
    attachTo: document.body,
  });
  await flushPromises();
  return wrapper;
}

const streams = () => bed.mock.calls.filter((c) => c.cmd === 'plugin:http|fetch' && String((c.body as { url?: string }).url).endsWith('/global/event'));
const railLabels = (w: VueWrapper) => w.findAll('.rail-label').map((l) => l.text());

describe('home shell rail', () => {
  it('leads to the pages, keeps "设置" to its return path, and opens the documentation outside', async () => {
    const wrapper = await mountShell();
    expect(railLabels(wrapper)).toEqual(['对话', '技能', '任务', '连接', '设置']);
    expect(wrapper.get('.rail-entry-active').text()).toBe('对话');

    await wrapper.findAll('.rail-entry').find((b) => b.text() === '任务')!.trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.path).toBe('/schedule');
    await wrapper.get('.menu-setting').trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe('/setting/account?from=/schedule');
    expect(wrapper.get('.menu-setting').classes()).toContain('rail-entry-active');
    await wrapper.get('.menu-setting').trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe('/setting/account?from=/schedule');

    await wrapper.get('.rail-docs').trigger('click');
    await flushPromises();
    expect(opened).toEqual([DOCS_URL]);
  });

  it('shows only "对话" and "任务" of the feature entries on a remote site', async () => {
    Object.assign(useCompanionStore(), { siteType: 'site-1', remoteId: 'site-1', remoteUrl: 'http://127.0.0.1:4999' });
    const wrapper = await mountShell('/schedule');
    expect(railLabels(wrapper)).toEqual(['对话', '任务', '设置']);
  });
});

describe('event stream of the home shell', () => {
  it('connects to the selected remote site when mounted while one is selected', async () => {
    Object.assign(useCompanionStore(), { siteType: 'site-1', remoteId: 'site-1', remoteUrl: 'http://127.0.0.1:4999' });
    await mountShell('/schedule');
    await vi.waitFor(() => expect(useEventStore().connected).toBe(true));
    const opening = streams().at(-1)!.body as { url: string; headers: Array<[string, string]> };
    expect(opening.url).toBe('http://127.0.0.1:4999/global/event');
    expect(opening.headers).toContainEqual(['sandbox-id', 'site-1']);
    expect(opening.headers.map(([name]) => name)).not.toContain('device-id');
  });

  it('keeps the sidebar\'s session-created callback across its own reconnects, until the sidebar goes', async () => {
    const wrapper = await mountShell();
    const events = useEventStore();
    await vi.waitFor(() => expect(streams()).toHaveLength(2));
    await vi.waitFor(() => expect(events.connected).toBe(true));
    const sidebar = wrapper.findComponent(NewLeftMenu).vm as unknown as { expandedCompanionIds: string[]; activeCompanionId: string; whenReady(): Promise<void> };
    await sidebar.whenReady();
    expect(sidebar.expandedCompanionIds).toEqual(['default']);

    const created = (id: string, avatarId: string) => ({ type: 'session.created', properties: { info: { id, title: '新会话', avatarId } } });
    await bed.events(created('ses_1', 'avt_r'));
    await flushPromises();
    expect([sidebar.expandedCompanionIds, sidebar.activeCompanionId]).toEqual([['default', 'avt_r'], 'avt_r']);

    // A site switch does the same: disconnect, then connect again.
    events.disconnect();
    void events.connect(ENGINE);
    await vi.waitFor(() => expect(events.connected).toBe(true));
    await bed.events(created('ses_2', 'avt_w'));
    await flushPromises();
    expect([sidebar.expandedCompanionIds, sidebar.activeCompanionId]).toEqual([['default', 'avt_r', 'avt_w'], 'avt_w']);

    wrapper.unmount();
    void events.connect(ENGINE);
    await vi.waitFor(() => expect(events.connected).toBe(true));
    const lists = bed.requestsTo('GET', '/session').length;
    await bed.events(created('ses_3', 'default'));
    await flushPromises();
    expect(bed.requestsTo('GET', '/session')).toHaveLength(lists);
  });
});
