// The task form against a scripted engine, through the real schedule and persona stores.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import kit from '../../kit';
import { prepareTask, type ScheduleTask } from '../../stores/schedule';
import { answerJson, engineBed, type EngineBed } from '../../views/talk/engineBed';
import ScheduleFormModal from './ScheduleFormModal.vue';

let bed: EngineBed;

enableAutoUnmount(afterEach);

beforeEach(async () => {
  document.body.innerHTML = '';
  setActivePinia(createPinia());
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  bed = await engineBed();
  bed.answers.set('GET /avatar', () => answerJson([{ id: 'avt_1', displayName: '研究员' }, { id: 'default', displayName: 'Tarnwick', default: true }]));
  bed.answers.set('POST /scheduler', (request) => answerJson({ id: 'tsk_new', enabled: true, ...(request.body as object) }));
  bed.answers.set('PATCH /scheduler/tsk_1', (request) => answerJson({ id: 'tsk_1', enabled: true, ...(request.body as object) }));
});
afterEach(() => {
  vi.restoreAllMocks();
  bed.mock.uninstall();
});

const task = (schedule: string): ScheduleTask =>
  prepareTask({ id: 'tsk_1', name: '旧名', prompt: '做事', schedule, enabled: true, avatarId: 'default', sessionMode: 'reuse' });

let visible: boolean;

async function open(editTask: ScheduleTask | null): Promise<VueWrapper> {
  visible = true;
  const wrapper: VueWrapper = mount(ScheduleFormModal, {
    props: { modelValue: true, editTask, 'onUpdate:modelValue': (v: boolean) => void ((visible = v), wrapper?.setProps({ modelValue: v })) },
    global: { plugins: [kit] },
    attachTo: document.body,
  });
  await flushPromises();
  return wrapper;
}

const q = (selector: string) => document.querySelector(`.schedule-form-modal ${selector}`);
const errors = () => [...document.querySelectorAll('.schedule-form-modal .vexlo-form-item-error-tip')].map((e) => e.textContent);

async function type(selector: string, text: string): Promise<void> {
  const input = q(selector) as HTMLInputElement | HTMLTextAreaElement;
  input.value = text;
  input.dispatchEvent(new Event('input'));
  await flushPromises();
}

async function save(): Promise<void> {
  (q('.sf-submit') as HTMLButtonElement).click();
  await flushPromises();
  await flushPromises();
}

const sentSchedules = () => bed.requests.filter((r) => r.path.startsWith('/scheduler')).map((r) => [r.method, (r.body as { schedule?: string }).schedule]);

// [case, task (null: new), cycle shown, cycle locked, in place of the pickers (null: the pickers), expression saved]
type Opening = [string, ScheduleTask | null, string, boolean, string | null, string];
const openings: Opening[] = [
  ['new', null, '每天', false, null, '0 9 * * *'],
  ['daily', task('5 8 * * *'), '每天', false, null, '5 8 * * *'],
  ['weekly, one day', task('30 7 * * 0'), '每周', false, null, '30 7 * * 0'],
  ['several days', task('30 9 * * 1,3,5'), '自定义', true, '每周一、周三、周五 09:30', '30 9 * * 1,3,5'],
  ['custom with a description', task('0 */2 * * *'), '自定义', true, '每2小时', '0 */2 * * *'],
  ['a range', task('0 9 * * 1-5'), '自定义', true, '0 9 * * 1-5', '0 9 * * 1-5'],
  ['six fields', task('0 0 9 * * 1'), '自定义', true, '0 0 9 * * 1', '0 0 9 * * 1'],
  ['empty schedule', task(''), '每天', false, null, '0 9 * * *'],
];

describe('task form', () => {
  it.each(openings)('opens %s and, with only the name changed, saves the timetable it showed', async (_name, edited, cycle, locked, custom, saved) => {
    await open(edited);
    expect(q('.vexlo-modal-header')?.textContent).toContain(edited ? '编辑定时任务' : '新建定时任务');
    expect(q('.sf-cycle .vexlo-select-selection')?.textContent?.trim()).toBe(cycle);
    expect(q('.sf-cycle')?.classList.contains('vexlo-select-disabled')).toBe(locked);
    expect(q('.sf-custom')?.textContent ?? null).toBe(custom);
    expect(q('.sf-time') !== null).toBe(custom === null);
    // The persona: the edited task's, else "default" preselected; locked when editing.
    expect(q('.sf-persona .vexlo-select-selection')?.textContent?.trim()).toBe('Tarnwick');
    expect(q('.sf-persona .vexlo-select')?.classList.contains('vexlo-select-disabled')).toBe(edited !== null);

    if (!edited) await type('.sf-prompt textarea', '整理晨报');
    await type('.sf-name input', '新名');
    await save();
    expect(sentSchedules()).toEqual([[edited ? 'PATCH' : 'POST', saved]]);
    const sent = bed.requests.at(-1)!.body;
    expect(Object.keys(sent as object).sort()).toEqual(edited ? ['name', 'prompt', 'schedule'] : ['avatarId', 'name', 'prompt', 'schedule', 'sessionMode']);
    expect(visible).toBe(false);
  });

  it('holds names to 50 characters, accepts 8000 for the task, and asks for the week day and the time', async () => {
    const wrapper = await open(null);
    expect((q('.sf-name input') as HTMLInputElement).maxLength).toBe(50);
    expect((q('.sf-prompt textarea') as HTMLTextAreaElement).maxLength).toBe(8000);
    await type('.sf-name input', '名');
    await type('.sf-prompt textarea', '字'.repeat(8000));
    const { model } = wrapper.vm as unknown as { model: { cycle: string; time: string | null } };
    model.cycle = 'weekly';
    await save();
    expect(errors()).toEqual(['请选择星期']);
    model.cycle = 'daily';
    model.time = null;
    await save();
    expect(errors()).toEqual(['请选择时间']);
    model.time = '07:30';
    await save();
    expect(errors()).toEqual([]);
    expect(sentSchedules()).toEqual([['POST', '30 7 * * *']]);
    expect((bed.requests.at(-1)!.body as { prompt: string }).prompt).toHaveLength(8000);
  });

  // [case, task (null: new), refused request, engine body, message shown]
  it.each([
    ['a new task', null, 'POST /scheduler', '{"message":"任务名称不可用"}', '任务名称不可用'],
    ['an edit', task('0 9 * * *'), 'PATCH /scheduler/tsk_1', '{"message":"任务名称不可用"}', '任务名称不可用'],
    ['an edit, the engine saying nothing', task('0 9 * * *'), 'PATCH /scheduler/tsk_1', '', 'HTTP 400'],
  ] as const)('says why %s was refused and stays open with what was typed', async (_name, edited, refused, body, message) => {
    bed.answers.set(refused, () => ({ status: 400, headers: [['content-type', 'application/json']], body }));
    await open(edited);
    await type('.sf-name input', '[fail] 新名');
    await type('.sf-prompt textarea', '每天汇总');
    await save();
    expect(visible).toBe(true);
    expect([...document.querySelectorAll('.vexlo-message-content')].map((e) => e.textContent)).toEqual([message]);
    expect(q('.sf-submit')?.classList.contains('vexlo-btn-loading')).toBe(false);
    expect((q('.sf-name input') as HTMLInputElement).value).toBe('[fail] 新名');
    expect((q('.sf-prompt textarea') as HTMLTextAreaElement).value).toBe('每天汇总');
  });
});
