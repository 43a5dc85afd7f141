import type { InjectionKey, Ref } from 'vue';

export type OptionValue = string | number | boolean;

export interface SelectContext {
  selected: Ref<OptionValue | undefined>;
  register(value: OptionValue, label: () => string): void;
  unregister(value: OptionValue): void;
  choose(value: OptionValue): void;
}

export const selectKey: InjectionKey<SelectContext> = Symbol('vexlo-select');
