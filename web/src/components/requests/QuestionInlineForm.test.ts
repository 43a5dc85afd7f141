// The question form as a user answers it, with its answers reaching a scripted engine.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import kit from '../../kit';
import type { PendingRequest } from '../../stores/event';
import { engineBed, type EngineBed, type Props } from '../../views/talk/engineBed';
import QuestionInlineForm from './QuestionInlineForm.vue';

let bed: EngineBed;

enableAutoUnmount(afterEach);

beforeEach(async () => {
  setActivePinia(createPinia());
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  bed = await engineBed();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  bed.mock.uninstall();
});

const languages = { question: '用哪种语言回答？', header: '语言', options: [{ label: '中文', description: '用中文回答' }, { label: 'English' }] };
const work = { question: '做哪些工作？', multiple: true, options: [{ label: '文档' }, { label: '测试', image_url: 'data:image/png;base64,AAAA' }, { label: '发布' }] };
const free = { question: '还有什么要补充的？' };

function request(questions: Props[], extra: Props = {}): PendingRequest {
  return { id: 'que/1', sessionID: 'ses_1', questions, ...extra };
}

async function opened(given: PendingRequest, props: Props = {}): Promise<VueWrapper> {
  const wrapper = mount(QuestionInlineForm, { props: { siteType: 'local', workDirectory: '/w', ...props }, global: { plugins: [kit] } });
  (wrapper.vm as unknown as { open(request: PendingRequest): void }).open(given);
  await flushPromises();
  return wrapper;
}

const replies = () => bed.requestsTo('POST', '/question/que%2F1/reply');
const rejects = () => bed.requestsTo('POST', '/question/que%2F1/reject');
const option = (wrapper: VueWrapper, label: string) => wrapper.findAll('.question-option').find((node) => node.text().startsWith(label))!;
const enabled = (wrapper: VueWrapper, selector: string) => !(wrapper.get(selector).element as HTMLButtonElement).disabled;

describe('question form', () => {
  it('counts a time-out down on its badge and rejects at 0', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const wrapper = await opened(request([languages], { metadata: { timeout: 30 } }));
    expect(wrapper.emitted('show')).toHaveLength(1);
    expect(wrapper.get('.question-countdown').text()).toBe('剩余 30s');
    vi.advanceTimersByTime(29_000);
    await flushPromises();
    expect(wrapper.get('.question-countdown').text()).toBe('剩余 1s');
    expect(rejects()).toEqual([]);
    vi.advanceTimersByTime(1000);
    await vi.waitFor(() => expect(wrapper.emitted('hide')).toHaveLength(1));
    expect(rejects()).toEqual([expect.objectContaining({ query: { directory: '/w' }, body: undefined })]);
    expect(wrapper.find('.question-form').exists()).toBe(false);
  });

  it('sends a single question at the first click on an option', async () => {
    const wrapper = await opened(request([languages]));
    expect(wrapper.find('.question-tabs').exists()).toBe(false);
    expect(wrapper.find('.question-countdown').exists()).toBe(false);
    await option(wrapper, 'English').trigger('click');
    await flushPromises();
    expect(replies().map((r) => r.body)).toEqual([{ answers: [['English']], rejected: false }]);
    expect(wrapper.emitted('hide')).toHaveLength(1);
  });

  it('walks through several questions: toggles, tabs, " 下一题 " and " 确认 " as the answers allow', async () => {
    const wrapper = await opened(request([work, free]));
    expect(wrapper.findAll('.question-tab').map((tab) => tab.text())).toEqual(['问题 1', '问题 2']);
    expect(wrapper.get('.question-option-picture').attributes('src')).toBe('data:image/png;base64,AAAA');
    expect(enabled(wrapper, '.question-next')).toBe(false);
    await option(wrapper, '文档').trigger('click');
    await option(wrapper, '发布').trigger('click');
    await option(wrapper, '文档').trigger('click');
    expect(wrapper.findAll('.question-option-chosen').map((node) => node.get('.question-option-label').text())).toEqual(['发布']);
    expect(replies()).toEqual([]);
    expect(enabled(wrapper, '.question-next')).toBe(true);
    await wrapper.get('.question-next').trigger('click');
    expect(wrapper.get('.question-title').text()).toBe('还有什么要补充的？');
    expect(wrapper.find('.question-divider').exists()).toBe(false);
    expect(wrapper.get('.question-free input').attributes('placeholder')).toBe('请输入...');
    expect(enabled(wrapper, '.question-confirm')).toBe(false);
    await wrapper.get('.question-free input').setValue('   ');
    expect(enabled(wrapper, '.question-confirm')).toBe(false);
    await wrapper.get('.question-free input').setValue('  尽快  ');
    expect(enabled(wrapper, '.question-confirm')).toBe(true);
    // Back on the first tab, a typed answer replaces the chosen labels.
    await wrapper.findAll('.question-tab')[0]!.trigger('click');
    expect(wrapper.get('.question-divider').text()).toBe('或输入自定义答案');
    expect(wrapper.get('.question-free input').attributes('placeholder')).toBe('输入自定义答案...');
    await wrapper.get('.question-free input').setValue(' 全部 ');
    await wrapper.findAll('.question-tab')[1]!.trigger('click');
    await wrapper.get('.question-confirm').trigger('click');
    await flushPromises();
    expect(replies().map((r) => r.body)).toEqual([{ answers: [['全部'], ['尽快']], rejected: false }]);
  });

  it.each([
    ['one question', [free], true],
    ['two questions', [free, languages], false],
  ])('Enter in the free answer with %s: sends %s', async (_name, questions, sends) => {
    const wrapper = await opened(request(questions));
    const field = wrapper.get('.question-free input');
    await field.trigger('keydown', { key: 'Enter' });
    expect(replies()).toEqual([]);
    await field.setValue('随意');
    await field.trigger('keydown', { key: 'Enter' });
    await flushPromises();
    if (sends) {
      expect(replies().map((r) => r.body)).toEqual([{ answers: [['随意']], rejected: false }]);
    } else {
      expect(replies()).toEqual([]);
      expect(wrapper.get('.question-title').text()).toBe('用哪种语言回答？');
    }
  });

  it('offers no free answer to a question that allows none', async () => {
    const wrapper = await opened(request([{ ...languages, custom: false }]));
    expect(wrapper.find('.question-free').exists()).toBe(false);
    expect(wrapper.find('.question-divider').exists()).toBe(false);
  });

  it('rejects with "取消", and sends nothing for a remote site without an address', async () => {
    const local = await opened(request([languages]));
    await local.get('.question-cancel').trigger('click');
    await flushPromises();
    expect(rejects()).toHaveLength(1);

    const remote = await opened(request([languages]), { siteType: 'site-9', remoteUrl: null });
    await remote.get('.question-cancel').trigger('click');
    await option(remote, '中文').trigger('click');
    await flushPromises();
    expect(bed.requests.filter((r) => r.path.includes('/question/'))).toHaveLength(1);
    expect(remote.find('.question-form').exists()).toBe(true);
  });

  it('shows a question, its options and header holding markup as text', async () => {
    const markup = '<img src=x onerror=alert(1)>';
    const wrapper = await opened(request([{ question: markup, header: markup, options: [{ label: markup, description: markup }] }, free]));
    expect(wrapper.get('.question-title').text()).toBe(markup);
    expect(wrapper.get('.question-option-label').text()).toBe(markup);
    expect(wrapper.get('.question-tab').text()).toBe(markup);
    expect(wrapper.findAll('img')).toHaveLength(0);
  });
});
