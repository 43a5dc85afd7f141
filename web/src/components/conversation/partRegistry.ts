// Part type → the component that draws it. Each component's code is fetched the
// first time a part of its type is drawn; until then nothing stands in its place.
import { defineAsyncComponent, markRaw, type Component } from 'vue';

const registry = new Map<string, Component>();
let initialised = false;

export function registerPart(type: string, component: Component): void {
  registry.set(type, markRaw(component));
}

export function getPartComponent(type: string): Component | undefined {
  return registry.get(type);
}

/** Registers the part components of the conversation view; later calls do nothing. */
export function initPartRegistry(): void {
  if (initialised) return;
  initialised = true;
  registerPart('text', defineAsyncComponent(() => import('./parts/TextPart.vue')));
  registerPart('reasoning', defineAsyncComponent(() => import('./parts/ReasoningPart.vue')));
  registerPart('tool', defineAsyncComponent(() => import('../tools/ToolPart.vue')));
  registerPart('file', defineAsyncComponent(() => import('./parts/FilePart.vue')));
}
