import { createApp } from 'vue';
import { createPinia } from 'pinia';
import { ElConfigProvider } from 'element-plus';
import Root from './Root.vue';
import kit from './kit';
import { createAppRouter } from './router';
import { safeHtml } from './directives/safeHtml';
import { installApiWiring } from './boot/apiWiring';
import { keepBootKeys } from './utils/bootKeys';
import { installTypingOrder } from './utils/typingOrder';

// From the first moment on: keys typed while the app starts, and keys a click overtakes.
keepBootKeys(window);
installTypingOrder(window);

const app = createApp(Root);
app.use(createPinia());
installApiWiring();
// The general component library is used through the kit's components, which
// import what they draw; only its configuration wrapper is registered here.
app.component('ElConfigProvider', ElConfigProvider);
app.use(kit);
app.use(createAppRouter());
app.directive('safe-html', safeHtml);
// Mounting replaces the static boot shell that index.html shows until now.
app.mount('#app');
console.log('[启动时序] 应用已挂载，启动卡片接管静态启动壳');
