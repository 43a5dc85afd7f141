import { createRouter, createWebHashHistory, type Router } from 'vue-router';
import { setActiveRouter } from './navigation';
import { routes } from './routes';

/** A router over the route table; the page is always /index.html, routes live in the fragment. */
export function createAppRouter(): Router {
  const router = createRouter({ history: createWebHashHistory(), routes });
  setActiveRouter(router);
  return router;
}
