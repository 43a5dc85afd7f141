// Tool name → the renderer that draws its calls; each renderer's code is fetched the
// first time a call of its tool is drawn.
import { defineAsyncComponent, type Component } from 'vue';

const search = defineAsyncComponent(() => import('./SearchTool.vue'));
const task = defineAsyncComponent(() => import('./TaskTool.vue'));
const generic = defineAsyncComponent(() => import('./GenericTool.vue'));

const renderers = new Map<string, Component>(Object.entries({
  bash: defineAsyncComponent(() => import('./BashTool.vue')),
  edit: defineAsyncComponent(() => import('./EditTool.vue')),
  write: defineAsyncComponent(() => import('./WriteTool.vue')),
  read: defineAsyncComponent(() => import('./ReadTool.vue')),
  glob: search,
  grep: search,
  list: search,
  webfetch: defineAsyncComponent(() => import('./WebFetchTool.vue')),
  task,
  remote_agent: task,
  question: defineAsyncComponent(() => import('./QuestionTool.vue')),
  computer_operation: defineAsyncComponent(() => import('./ComputerOperationTool.vue')),
  todowrite: defineAsyncComponent(() => import('./TodoTool.vue')),
}));

/** The renderer of a tool; any other name gets the generic one. */
export function rendererOf(tool: string): Component {
  return renderers.get(tool) ?? generic;
}
