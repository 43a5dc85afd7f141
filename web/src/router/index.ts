import { createRouter, createWebHashHistory, type Router } from 'vue-router';
import { routes } from './routes';

/** A router over the route table; the page is always /index.html, routes live in the fragment. */
export function createAppRouter(): Router {
  return createRouter({ history: createWebHashHistory(), routes });
}
