export function buildCloudEnv(
  repoRoot: string,
): { TARNWICK_DEV_CLOUD_PORT: string } | { TARNWICK_CLOUD_BASE_URL: string };
