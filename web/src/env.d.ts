declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}

declare module 'markdown-it-texmath' {
  import type { PluginWithOptions } from 'markdown-it';
  const texmath: PluginWithOptions<{ engine?: unknown; delimiters?: string | string[]; katexOptions?: object }>;
  export default texmath;
}

declare module 'prismjs/components/*';
