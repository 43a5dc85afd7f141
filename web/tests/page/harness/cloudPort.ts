// Where the page tests' stand-in cloud listens. Not the port the shell's build points at
// (TARNWICK_DEV_CLOUD_PORT, 18620 by default), whose cloud each real-shell test starts: the page
// tests build a page of their own, so the two runs can go on beside each other.

/** The page tests' cloud port; TARNWICK_PAGE_CLOUD_PORT moves it. */
export const PAGE_CLOUD_PORT = Number(process.env.TARNWICK_PAGE_CLOUD_PORT ?? 18621);

/** Address of the stand-in cloud the page tests' build points at. */
export const STAND_IN_CLOUD_URL = `http://127.0.0.1:${PAGE_CLOUD_PORT}`;
