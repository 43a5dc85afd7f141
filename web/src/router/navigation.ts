// The application's router, for modules outside components (the cloud client and
// the auth store) that must send the user to the sign-in page.
import type { Router } from 'vue-router';

let active: Router | null = null;

/** Makes `router` the one that `activeRouter` returns. */
export function setActiveRouter(router: Router | null): void {
  active = router;
}

/** The router of the running application, or null before one exists. */
export function activeRouter(): Router | null {
  return active;
}
