// The conversation view's queue of permission requests, questions and security checks,
// against the real event store fed by a scripted engine, with the real dialogs.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, reactive, ref, type Ref } from 'vue';
import kit, { $Message } from '../kit';
import { useCompanionStore } from '../stores/companion';
import { useEventStore } from '../stores/event';
import { answerJson, engineBed, type EngineBed, type Props } from '../views/talk/engineBed';
import modelTalk from '../views/talk/chat/modelTalk.vue';
import { useAgentRequests, type AskDialog } from './useAgentRequests';

let bed: EngineBed;
let errors: unknown[][];

enableAutoUnmount(afterEach);

beforeEach(async () => {
  setActivePinia(createPinia());
  errors = [];
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
  for (const kind of ['warning', 'error', 'success'] as const) vi.spyOn($Message, kind).mockImplementation(() => () => undefined);
  bed = await engineBed();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  bed.mock.uninstall();
  document.body.innerHTML = '';
});

const REMOTE_URL = 'http://127.0.0.1:4097/site';

function useRemoteSite(): void {
  Object.assign(useCompanionStore(), { remoteId: 'site-9', siteType: 'site-9', remoteUrl: REMOTE_URL });
}

function mountTalk(props: Props = {}): VueWrapper {
  return mount(modelTalk, {
    props: { sessionID: 'ses_1', siteType: 'local', workDirectory: '/w', ...props },
    global: { plugins: [kit] },
    attachTo: document.body,
  });
}

// ----- engine events ---------------------------------------------------------------------------
const permission = (id: string, sessionID = 'ses_1') => ({ type: 'permission.asked', properties: { id, sessionID, patterns: [`/w/${id}`] } });
const question = (id: string, sessionID = 'ses_1', extra: Props = {}) => ({
  type: 'question.asked',
  properties: { id, sessionID, questions: [{ question: `问题 ${id}`, options: [{ label: '中文' }, { label: 'English' }] }], ...extra },
});
const check = (id: string, riskLevel: string, sessionID = 'ses_1') => ({
  type: 'security.risk_detected',
  properties: { id, sessionID, result: { riskLevel, riskDesc: `描述 ${id}` } },
});
const resolved = (type: string, requestID: string) => ({ type, properties: { sessionID: 'ses_1', requestID } });
const childOf = (id: string, parentID: string) => ({ type: 'session.updated', properties: { info: { id, parentID } } });

// ----- what is on screen -----------------------------------------------------------------------
const askPatterns = (): string[] | null => {
  const dialog = document.querySelector('.ask-modal');
  return dialog ? [...dialog.querySelectorAll('.ask-pattern')].map((node) => node.textContent ?? '') : null;
};
const riskText = (): string | null => document.querySelector('.security-risk-confirm-modal .risk-text')?.textContent ?? null;
const questionTitle = (wrapper: VueWrapper): string | null => (wrapper.find('.question-form').exists() ? wrapper.get('.question-title').text() : null);
const click = async (selector: string): Promise<void> => {
  (document.querySelector(selector) as HTMLElement).click();
  await flushPromises();
};

function shown(wrapper: VueWrapper): Props {
  return { ask: askPatterns(), question: questionTitle(wrapper), risk: riskText() };
}

const failure = (message: string) => () => ({ ...answerJson({ message }), status: 500 });

describe('arrival', () => {
  type Kind = 'permission' | 'question' | 'check';
  type Origin = 'current' | 'child' | 'other';
  const rows: Array<[Kind, Origin, boolean]> = [];
  for (const kind of ['permission', 'question', 'check'] as const)
    for (const origin of ['current', 'child', 'other'] as const) for (const busy of [false, true]) rows.push([kind, origin, busy]);

  const sessionOf: Record<Origin, string> = { current: 'ses_1', child: 'ses_child', other: 'ses_other' };
  const arrival = (kind: Kind, id: string, sessionID: string) =>
    kind === 'permission' ? permission(id, sessionID) : kind === 'question' ? question(id, sessionID) : check(id, 'HIGH', sessionID);
  const onScreen = (kind: Kind, wrapper: VueWrapper): string | null => {
    const now = shown(wrapper);
    const value = kind === 'permission' ? now.ask : kind === 'question' ? now.question : now.risk;
    return value === null ? null : JSON.stringify(value);
  };
  const expected = (kind: Kind, id: string): string =>
    JSON.stringify(kind === 'permission' ? [`/w/${id}`] : kind === 'question' ? `问题 ${id}` : `【高风险】描述 ${id}`);

  it.each(rows)('a %s of the %s conversation, busy %s', async (kind, origin, busy) => {
    const wrapper = mountTalk();
    await bed.events(childOf('ses_child', 'ses_1'));
    if (busy) {
      // Permissions and questions share one flag; checks have their own.
      await bed.events(kind === 'check' ? check('earlier', 'HIGH') : permission('earlier'));
      const before = kind === 'check' ? riskText() : askPatterns();
      expect(before).not.toBeNull();
    }
    await bed.events(arrival(kind, 'new', sessionOf[origin]));
    if (!busy && origin !== 'other') {
      await vi.waitFor(() => expect(onScreen(kind, wrapper)).toBe(expected(kind, 'new')));
    } else {
      // Longer than a question form takes to come up: nothing new does.
      await new Promise((r) => setTimeout(r, 120));
      const earlier = kind === 'check' ? expected('check', 'earlier') : expected('permission', 'earlier');
      expect(onScreen(busy ? (kind === 'check' ? 'check' : 'permission') : kind, wrapper)).toBe(busy ? earlier : null);
    }
    expect(wrapper.emitted('switch-session')).toEqual(!busy && origin === 'other' ? [['ses_other']] : undefined);
  });
});

describe('waiting for the dialog', () => {
  function host(dialog: Ref<AskDialog | null>) {
    return mount(
      defineComponent({
        setup() {
          const requests = useAgentRequests({
            sessionId: () => 'ses_1',
            siteType: () => 'local',
            askDialog: dialog,
            questionForm: ref(null),
            switchSession: () => undefined,
            questionShown: () => undefined,
          });
          requests.register();
          return () => h('div');
        },
      }),
    );
  }

  it.each([
    [480, true],
    [520, false],
  ])('a dialog ready after %i ms shows the request: %s', async (readyAfter, shows) => {
    const dialog = ref<AskDialog | null>(null);
    host(dialog);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await bed.events(permission('per_1'));
    vi.advanceTimersByTime(readyAfter);
    dialog.value = reactive({ showAskModal: false, properties: null });
    vi.advanceTimersByTime(1000);
    expect(dialog.value.properties?.id).toBe(shows ? 'per_1' : undefined);
    if (shows) return;
    // Given up, the queue still works: the next arrival shows the first pending request.
    await bed.events(permission('per_2'));
    expect(dialog.value.properties?.id).toBe('per_1');
  });
});

describe('permissions', () => {
  it('shows the second of two only once the engine confirmed the first', async () => {
    const wrapper = mountTalk();
    await bed.events(permission('per_1'), permission('per_2'));
    await vi.waitFor(() => expect(askPatterns()).toEqual(['/w/per_1']));
    expect(document.querySelector('.ask-modal .ask-question')?.textContent).toBe('目录的权限开启？');
    await click('.ask-once');
    expect(bed.requestsTo('POST', '/permission/per_1/reply')).toEqual([expect.objectContaining({ query: { directory: '/w' }, body: { reply: 'once' } })]);
    // The call has settled: the dialog is gone, the next request waits for the engine.
    expect(askPatterns()).toBeNull();
    await new Promise((r) => setTimeout(r, 120));
    expect(askPatterns()).toBeNull();
    await bed.events(resolved('permission.replied', 'per_1'));
    expect(askPatterns()).toEqual(['/w/per_2']);
    expect(useEventStore().getPendingAsks('ses_1').map((r) => r.id)).toEqual(['per_2']);
    expect(wrapper.emitted('switch-session')).toBeUndefined();
  });

  it('shows a pattern holding markup as text', async () => {
    mountTalk();
    await bed.events({ type: 'permission.asked', properties: { id: 'per_x', sessionID: 'ses_1', patterns: ['<img src=x onerror=alert(1)>/w'] } });
    await vi.waitFor(() => expect(askPatterns()).toEqual(['<img src=x onerror=alert(1)>/w']));
    expect(document.querySelector('.ask-modal img')).toBeNull();
  });
});

describe('questions', () => {
  it.each([
    ['before', true],
    ['after', false],
  ])('a rejection the engine reports %s the call settled moves to the next question', async (_when, early) => {
    let release: () => void = () => undefined;
    if (early) bed.answers.set('POST /question/que_1/reject', () => new Promise((r) => (release = () => r(answerJson(true)))));
    const wrapper = mountTalk();
    await bed.events(question('que_1'), question('que_2'));
    await vi.waitFor(() => expect(questionTitle(wrapper)).toBe('问题 que_1'));
    expect(wrapper.get('.input-area').isVisible()).toBe(false);
    await wrapper.get('.question-cancel').trigger('click');
    await flushPromises();
    expect(bed.requestsTo('POST', '/question/que_1/reject')).toHaveLength(1);
    if (!early) {
      expect(questionTitle(wrapper)).toBeNull();
      expect(wrapper.get('.input-area').isVisible()).toBe(true);
    }
    await bed.events(resolved('question.rejected', 'que_1'));
    await vi.waitFor(() => expect(questionTitle(wrapper)).toBe('问题 que_2'));
    release();
    await flushPromises();
    // A late settling of the first call leaves the second question where it is.
    expect(questionTitle(wrapper)).toBe('问题 que_2');
  });
});

describe('conversation changes', () => {
  it('shows the first request of a conversation once it is opened; leaving keeps the lists', async () => {
    const wrapper = mountTalk();
    await bed.events(permission('per_a'));
    await vi.waitFor(() => expect(askPatterns()).toEqual(['/w/per_a']));
    await bed.events(permission('per_b', 'ses_2'));
    // A request is on screen: the other conversation's request waits for it to be opened.
    expect(wrapper.emitted('switch-session')).toBeUndefined();
    // No check is: the other conversation's check asks for it to be opened.
    await bed.events(check('sec_b', 'MEDIUM', 'ses_2'));
    expect(wrapper.emitted('switch-session')).toEqual([['ses_2']]);
    await wrapper.setProps({ sessionID: 'ses_2' });
    await vi.waitFor(() => expect(shown(wrapper)).toEqual({ ask: ['/w/per_b'], question: null, risk: '【中风险】描述 sec_b' }));
    await wrapper.setProps({ sessionID: 'ses_1' });
    await vi.waitFor(() => expect(shown(wrapper)).toEqual({ ask: ['/w/per_a'], question: null, risk: null }));
    wrapper.unmount();
    expect(askPatterns()).toBeNull();
    expect(useEventStore().getPendingAsks('ses_1').map((r) => r.id)).toEqual(['per_a']);
    expect(useEventStore().getPendingSecurityChecks('ses_2').map((r) => r.id)).toEqual(['sec_b']);
  });
});

describe('failed answers', () => {
  it('says why on the local site and asks the same permission again', async () => {
    bed.answers.set('POST /permission/per_1/reply', failure('引擎拒绝了回复'));
    mountTalk();
    await bed.events(permission('per_1'));
    await vi.waitFor(() => expect(askPatterns()).toEqual(['/w/per_1']));
    await click('.ask-always');
    expect($Message.error).toHaveBeenCalledWith('引擎拒绝了回复');
    await vi.waitFor(() => expect(askPatterns()).toEqual(['/w/per_1']));
    bed.answers.delete('POST /permission/per_1/reply');
    await click('.ask-always');
    expect(bed.requestsTo('POST', '/permission/per_1/reply').map((r) => r.body)).toEqual([{ reply: 'always' }, { reply: 'always' }]);
  });

  it('leaves the remote site\'s toast to the cloud client', async () => {
    useRemoteSite();
    bed.answers.set('POST /site/permission/per_1/reply', failure('远端拒绝了回复'));
    mountTalk({ siteType: 'site-9' });
    await bed.events(permission('per_1'));
    await vi.waitFor(() => expect(askPatterns()).toEqual(['/w/per_1']));
    await click('.ask-reject');
    expect($Message.error).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(askPatterns()).toEqual(['/w/per_1']));
  });

  it('asks a question again with its countdown started afresh', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    bed.answers.set('POST /question/que_1/reply', failure('回答未送达'));
    const wrapper = mountTalk();
    await bed.events(question('que_1', 'ses_1', { metadata: { timeout: 30 } }));
    await vi.waitFor(() => expect(questionTitle(wrapper)).toBe('问题 que_1'));
    vi.advanceTimersByTime(5000);
    await flushPromises();
    expect(wrapper.get('.question-countdown').text()).toBe('剩余 25s');
    await wrapper.findAll('.question-option')[0]!.trigger('click');
    await flushPromises();
    expect($Message.error).toHaveBeenCalledWith('回答未送达');
    await vi.waitFor(() => expect(questionTitle(wrapper)).toBe('问题 que_1'));
    expect(wrapper.get('.question-countdown').text()).toBe('剩余 30s');
  });
});

describe('security checks', () => {
  it('passes low risks silently and holds a risk dialog until the engine took the decision', async () => {
    bed.answers.set('POST /security/sec_1/confirm', failure('确认失败'));
    mountTalk();
    await bed.events(check('sec_safe', 'SAFE'), check('sec_low', 'LOW'));
    await flushPromises();
    expect(riskText()).toBeNull();
    expect(useEventStore().getPendingSecurityChecks('ses_1')).toEqual([]);

    await bed.events(check('sec_1', 'MEDIUM'), check('sec_2', 'HIGH'));
    await vi.waitFor(() => expect(riskText()).toBe('【中风险】描述 sec_1'));
    expect(document.querySelector('.security-risk-confirm-modal .risk-heading')?.textContent).toBe('检测到中风险行为');
    await click('.risk-block');
    expect(bed.requestsTo('POST', '/security/sec_1/confirm').map((r) => r.body)).toEqual([{ action: 'DENY' }]);
    expect(errors.some(([text]) => text === '安全校验确认失败:')).toBe(true);
    expect(riskText()).toBe('【中风险】描述 sec_1');

    bed.answers.set('POST /security/sec_1/confirm', () => answerJson({ success: true }));
    await click('.risk-allow');
    expect(bed.requestsTo('POST', '/security/sec_1/confirm').at(-1)?.body).toEqual({ action: 'ALLOW' });
    await vi.waitFor(() => expect(riskText()).toBe('【高风险】描述 sec_2'));
    expect(document.querySelector('.security-risk-confirm-modal .risk-heading')?.textContent).toBe('检测到高风险行为');

    await bed.events(resolved('security.risk_resolved', 'sec_2'));
    expect(riskText()).toBeNull();
    expect(useEventStore().getPendingSecurityChecks('ses_1')).toEqual([]);
  });
});
