// The risk dialog: what it says for each level, the order of its events, and who closes it.
import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { defineComponent, h, ref } from 'vue';
import kit from '../../kit';
import SecurityRiskConfirmModal from './SecurityRiskConfirmModal.vue';

const shown = () => document.querySelector('.security-risk-confirm-modal');
const textOf = (selector: string) => document.querySelector(`.security-risk-confirm-modal ${selector}`)?.textContent ?? null;
const click = (selector: string) => (document.querySelector(`.security-risk-confirm-modal ${selector}`) as HTMLElement).click();

afterEach(() => {
  document.body.innerHTML = '';
});

describe('SecurityRiskConfirmModal', () => {
  it.each([
    ['HIGH', '删除 3 个文件', '检测到高风险行为', '【高风险】删除 3 个文件', '#f53f3f'],
    ['MEDIUM', '读取凭据', '检测到中风险行为', '【中风险】读取凭据', '#ff7d00'],
    ['', '未知', '检测到风险行为', '【】未知', '#ff7d00'],
    ['HIGH', '<img src=x onerror=alert(1)>', '检测到高风险行为', '【高风险】<img src=x onerror=alert(1)>', '#f53f3f'],
  ])('%s %j reads %s', (riskLevel, riskDescription, heading, text, colour) => {
    mount(SecurityRiskConfirmModal, { props: { modelValue: true, riskLevel, riskDescription }, global: { plugins: [kit] }, attachTo: document.body });
    expect([textOf('.risk-heading'), textOf('.risk-text'), textOf('.risk-ask'), textOf('.risk-hint')]).toEqual([
      heading,
      text,
      '请确认是否进行拦截？',
      '若您信任本行为，可以点击允许本次。',
    ]);
    expect(document.querySelector('.security-risk-confirm-modal img')).toBeNull();
    expect((document.querySelector('.security-risk-confirm-modal .risk-picture') as HTMLElement).style.color).toBe(colour);
    expect(document.querySelector('.security-risk-confirm-modal .vexlo-modal-close, .security-risk-confirm-modal .vexlo-modal-footer')).toBeNull();
  });

  it('asks to close before it says what was chosen, and stays open while bound one way', async () => {
    const order: string[] = [];
    const wrapper = mount(SecurityRiskConfirmModal, {
      props: {
        modelValue: true,
        riskLevel: 'HIGH',
        'onUpdate:modelValue': (value: boolean) => order.push(`update:${value}`),
        onAllow: () => order.push('allow'),
        onBlock: () => order.push('block'),
      },
      global: { plugins: [kit] },
      attachTo: document.body,
    });
    click('.risk-allow');
    click('.risk-block');
    expect(order).toEqual(['update:false', 'allow', 'update:false', 'block']);
    await wrapper.vm.$nextTick();
    expect(shown()).not.toBeNull();
  });

  it('closes on the choice when bound two way', async () => {
    const open = ref(true);
    const host = defineComponent(() => () =>
      h(SecurityRiskConfirmModal, { modelValue: open.value, 'onUpdate:modelValue': (value: boolean) => (open.value = value), riskLevel: 'MEDIUM' }),
    );
    const wrapper = mount(host, { global: { plugins: [kit] }, attachTo: document.body });
    click('.risk-block');
    await wrapper.vm.$nextTick();
    expect(shown()).toBeNull();
  });
});
