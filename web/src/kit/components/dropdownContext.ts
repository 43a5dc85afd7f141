import type { InjectionKey } from 'vue';

export type DropdownItemName = string | number;

export interface DropdownContext {
  choose(name: DropdownItemName): void;
}

export const dropdownKey: InjectionKey<DropdownContext> = Symbol('vexlo-dropdown');
