// Build settings, injected by vite.config.ts from the build environment. Read
// them here only, so every other module sees one typed value.
declare const __TARNWICK_CLOUD_BASE_URL__: string;

/** Scheme and host of the cloud services, without a trailing slash. */
export const CLOUD_BASE_URL: string = __TARNWICK_CLOUD_BASE_URL__.replace(/\/+$/, '');

/** The front end's own version, shown on the boot card. */
export const APP_VERSION = '1.5.0';
