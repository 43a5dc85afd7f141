import type { InjectionKey, Ref } from 'vue';

export type TabName = string | number;

export interface TabPaneInfo {
  name: TabName;
  label: () => string;
  disabled: () => boolean;
}

export interface TabsContext {
  active: Ref<TabName | undefined>;
  add(pane: TabPaneInfo): void;
  remove(name: TabName): void;
}

export const tabsKey: InjectionKey<TabsContext> = Symbol('vexlo-tabs');
