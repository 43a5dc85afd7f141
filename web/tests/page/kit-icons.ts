// Test page: every icon name of the kit drawn by the globally registered e-icon, one per row.
import { createApp, h, resolveComponent } from 'vue';
import kit from '../../src/kit';
import { icons } from '../../src/kit/icons';

const app = createApp({
  render: () => {
    const icon = resolveComponent('e-icon');
    return Object.keys(icons).map((name) => h('div', { 'data-name': name }, [h(icon, { type: name, size: 20 })]));
  },
});
app.use(kit);
app.mount('#icons');
(window as unknown as { __kitIcons: boolean }).__kitIcons = true;
