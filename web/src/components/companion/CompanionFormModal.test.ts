// The persona form against a scripted engine, through the real companion store.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import kit from '../../kit';
import type { FakeHttpAnswer } from '../../ipc/testing';
import { useCompanionStore } from '../../stores/companion';
import { AVATAR_GRADIENTS } from '../../utils/avatarGradients';
import { toCompanion, type Companion } from '../../utils/companionRecord';
import { answerJson, engineBed, type EngineBed } from '../../views/talk/engineBed';
import CompanionFormModal from './CompanionFormModal.vue';

let bed: EngineBed;
let logs: string[];

enableAutoUnmount(afterEach);

beforeEach(async () => {
  document.body.innerHTML = '';
  setActivePinia(createPinia());
  logs = [];
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logs.push(String(args[0])));
  }
  bed = await engineBed();
});
afterEach(() => {
  vi.restoreAllMocks();
  bed.mock.uninstall();
});

function open(props: { mode: 'create' | 'edit'; companion?: Companion }): VueWrapper {
  // The parent's two-way binding: the form closing itself takes effect.
  const wrapper: VueWrapper = mount(CompanionFormModal, {
    props: { visible: true, ...props, 'onUpdate:visible': (v: boolean) => void wrapper?.setProps({ visible: v }) },
    global: { plugins: [kit] },
    attachTo: document.body,
  });
  return wrapper;
}

const field = (name: string) => document.querySelector<HTMLInputElement | HTMLTextAreaElement>(`.companion-form-modal .cf-${name} input, .companion-form-modal .cf-${name} textarea`)!;
const errors = () => [...document.querySelectorAll('.companion-form-modal .vexlo-form-item-error-tip')].map((e) => e.textContent);
const toasts = () => [...document.querySelectorAll('.vexlo-message-content')].map((e) => e.textContent);

async function type(name: string, text: string): Promise<void> {
  const input = field(name);
  input.value = text;
  input.dispatchEvent(new Event('input'));
  await flushPromises();
}

async function submit(): Promise<void> {
  document.querySelector<HTMLButtonElement>('.companion-form-modal .cf-submit')!.click();
  await flushPromises();
}

describe('persona form', () => {
  it('asks for the three required fields on blur and on submit, and sends nothing until they are there', async () => {
    open({ mode: 'create' });
    field('name').dispatchEvent(new Event('blur'));
    await flushPromises();
    expect(errors()).toEqual(['请输入分身名称']);
    await submit();
    expect(errors()).toEqual(['请输入分身名称', '请输入分身简介', '请输入分身设定']);
    expect(bed.requestsTo('POST', '/avatar')).toEqual([]);
  });

  it('refuses fields of blanks and sends the others as typed, outer blanks included', async () => {
    const wrapper = open({ mode: 'create' });
    await type('name', '   ');
    await type('description', ' \t ');
    await type('setting', '\n  \n');
    await submit();
    expect(errors()).toEqual(['请输入分身名称', '请输入分身简介', '请输入分身设定']);
    expect(bed.requestsTo('POST', '/avatar')).toEqual([]);

    bed.answers.set('POST /avatar', (request) => answerJson({ id: 'avt_2', ...(request.body as object) }));
    await type('name', '  研究员 ');
    await type('description', ' 查资料 ');
    await type('setting', ' 严谨\n');
    await submit();
    await vi.waitFor(() => expect(wrapper.emitted('success')).toEqual([['avt_2']]));
    expect(bed.requestsTo('POST', '/avatar')[0]!.body).toMatchObject({ displayName: '  研究员 ', briefIntro: ' 查资料 ', identity: { soulProfile: ' 严谨\n' } });
  });

  it('creates with a gradient avatar, once however often submit is pressed while it runs', async () => {
    let release!: (answer: FakeHttpAnswer) => void;
    bed.answers.set('POST /avatar', () => new Promise<FakeHttpAnswer>((r) => (release = r)) as unknown as FakeHttpAnswer);
    const wrapper = open({ mode: 'create' });
    await type('name', '研究员');
    await type('call-him', '小研');
    await type('description', '查资料');
    await type('setting', '严谨');
    await submit();
    await submit();
    await vi.waitFor(() => expect(bed.requestsTo('POST', '/avatar')).toHaveLength(1));
    const body = bed.requestsTo('POST', '/avatar')[0]!.body as Record<string, unknown>;
    expect(body).toEqual({
      displayName: '研究员',
      briefIntro: '查资料',
      emoji: expect.stringMatching(/^gradient_[1-5]$/),
      identity: { name: '小研', userName: '', soulProfile: '严谨' },
    });
    expect(AVATAR_GRADIENTS.map((g) => g.id)).toContain(body.emoji);
    release(answerJson({ id: 'avt_9', ...body }));
    await vi.waitFor(() => expect(wrapper.emitted('success')).toEqual([['avt_9']]));
    expect(bed.requestsTo('POST', '/avatar')).toHaveLength(1);
    expect(toasts()).toContain('新建分身成功');
    expect((wrapper.props() as { visible: boolean }).visible).toBe(false);
    expect(useCompanionStore().companions.map((c) => c.id)).toEqual(['avt_9']);
  });

  it('edits the default persona with name and description locked, a long name kept whole and no avatar sent', async () => {
    const longName = '一个名字超过二十个字符的默认分身用来测试长度限制是否截断';
    const builtIn = toCompanion({ id: 'default', displayName: longName, briefIntro: '你的工作搭子', emoji: 'gradient_3', default: true });
    useCompanionStore().companions = [builtIn];
    bed.answers.set('PATCH /avatar/default', () => ({ status: 500, body: JSON.stringify({ message: '引擎忙' }) }));
    const wrapper = open({ mode: 'edit', companion: builtIn });
    expect(document.querySelector('.companion-form-modal .vexlo-modal-header')?.textContent).toBe('分身详情');
    expect([field('name').disabled, field('description').disabled, field('setting').disabled]).toEqual([true, true, false]);
    expect(field('name').value).toBe(longName);
    await type('setting', '更耐心');

    await submit();
    await vi.waitFor(() => expect(logs).toContain('表单验证失败'));
    expect((wrapper.props() as { visible: boolean }).visible).toBe(true);

    bed.answers.set('PATCH /avatar/default', (request) => answerJson({ id: 'default', default: true, emoji: 'gradient_3', ...(request.body as object) }));
    await submit();
    await vi.waitFor(() => expect(wrapper.emitted('success')).toEqual([['default']]));
    expect(bed.requestsTo('PATCH', '/avatar/default').at(-1)!.body).toEqual({
      displayName: longName,
      briefIntro: '你的工作搭子',
      identity: { name: '', userName: '', soulProfile: '更耐心' },
    });
    expect(toasts()).toContain('保存成功');
    expect(useCompanionStore().companions[0]).toMatchObject({ name: longName, setting: '更耐心', avatar: 'gradient_3' });
  });

  it('saves the built-in persona as shipped: locked fields and an empty profile are not checked', async () => {
    const builtIn = toCompanion({ id: 'default', displayName: 'Tarnwick', briefIntro: '', default: true });
    useCompanionStore().companions = [builtIn];
    bed.answers.set('PATCH /avatar/default', (request) => answerJson({ id: 'default', default: true, ...(request.body as object) }));
    const wrapper = open({ mode: 'edit', companion: builtIn });
    await type('call-him', '小塔');
    await submit();
    await vi.waitFor(() => expect(wrapper.emitted('success')).toEqual([['default']]));
    expect(errors()).toEqual([]);
    expect(document.querySelectorAll('.companion-form-modal .vexlo-form-item-required')).toHaveLength(0);
    expect(bed.requestsTo('PATCH', '/avatar/default')[0]!.body).toEqual({
      displayName: 'Tarnwick',
      briefIntro: '',
      identity: { name: '小塔', userName: '', soulProfile: '' },
    });
  });

  it('opens again without the marks of the last time', async () => {
    const wrapper = open({ mode: 'create' });
    await submit();
    expect(errors()).toHaveLength(3);
    await wrapper.setProps({ visible: false });
    await wrapper.setProps({ visible: true });
    await flushPromises();
    expect(errors()).toEqual([]);
    expect(field('name').value).toBe('');
  });
});
