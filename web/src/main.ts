import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import { router } from './router';

const app = createApp(App);
app.use(createPinia());
app.use(router);
// Mounting replaces the static boot shell that index.html shows until now.
app.mount('#app');
