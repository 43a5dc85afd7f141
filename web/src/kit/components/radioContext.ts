import type { InjectionKey, Ref } from 'vue';

export type RadioValue = string | number | boolean;

export interface RadioGroupContext {
  value: Ref<RadioValue | undefined>;
  type: Ref<'default' | 'button'>;
  choose(value: RadioValue): void;
}

export const radioGroupKey: InjectionKey<RadioGroupContext> = Symbol('vexlo-radio-group');
