// The route table. A page's issue replaces only its route's placeholder import;
// paths, names and meta stay as they are.
import type { RouteRecordRaw } from 'vue-router';
import Login from '../views/login/Login.vue';

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/home' },
  {
    path: '/home',
    name: 'home',
    component: () => import('../views/home/NewIndex.vue'),
    redirect: '/talk',
    // Absolute paths: the URLs are top-level while the pages render inside the home shell.
    children: [
      { path: '/talk', name: 'talk', component: () => import('../views/talk/HomeLayout.vue') },
      { path: '/skills', name: 'skills', component: () => import('../views/placeholders/SkillsPlaceholder.vue') },
      { path: '/schedule', name: 'schedule', component: () => import('../views/schedule/SchedulePage.vue') },
      { path: '/connect', name: 'connect', component: () => import('../views/connect/ConnectPage.vue') },
      {
        path: '/setting',
        name: 'setting',
        component: () => import('../views/setting/SettingPage.vue'),
        redirect: '/setting/account',
        children: [
          { path: 'account', name: 'settingAccount', component: () => import('../views/setting/AccountPage.vue') },
          { path: 'usage', name: 'settingUsage', component: () => import('../views/setting/UsagePage.vue') },
          { path: 'channel', name: 'settingChannel', component: () => import('../views/setting/ChannelPage.vue') },
          { path: 'shortcut', name: 'settingShortcut', component: () => import('../views/setting/ShortcutPage.vue') },
          {
            path: 'update',
            name: 'settingUpdate',
            component: () => import('../views/setting/UpdatePage.vue'),
            meta: { embedded: true },
          },
          {
            path: 'about',
            name: 'settingAbout',
            component: () => import('../views/setting/AboutPage.vue'),
            meta: { embedded: true },
          },
          {
            path: 'evolution',
            name: 'settingEvolution',
            component: () => import('../views/setting/EvolutionPage.vue'),
          },
        ],
      },
    ],
  },
  { path: '/about', name: 'about', component: () => import('../views/about/About.vue') },
  { path: '/login', name: 'login', component: Login },
];
