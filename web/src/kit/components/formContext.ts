import type { InjectionKey, Ref } from 'vue';
import type { RuleItem } from 'async-validator';

export type FormRules = Record<string, RuleItem | RuleItem[]>;

export interface FormItemHandle {
  prop: string;
  validate(): Promise<boolean>;
  reset(): void;
  clear(): void;
}

/** What a page may call on an `e-form` through its template ref. */
export interface FormHandle {
  validate(): Promise<boolean>;
  validateField(prop: string): Promise<boolean>;
  resetFields(): void;
  clearValidate(): void;
}

export interface FormContext {
  model: Ref<Record<string, unknown> | undefined>;
  rules: Ref<FormRules | undefined>;
  labelPosition: Ref<'left' | 'right' | 'top'>;
  labelWidth: Ref<number | undefined>;
  add(item: FormItemHandle): void;
  remove(item: FormItemHandle): void;
}

export const formKey: InjectionKey<FormContext> = Symbol('vexlo-form');
