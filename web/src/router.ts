import { createRouter, createWebHashHistory } from 'vue-router';
import PlaceholderView from './views/PlaceholderView.vue';

// The page is always /index.html; routes live in the fragment.
export const router = createRouter({
  history: createWebHashHistory(),
  routes: [{ path: '/', name: 'placeholder', component: PlaceholderView }],
});
