// The one origin that may see the user's token through the relay: the cloud
// service's scheme, host and port. Read at each call, so a changed setting counts.
import { CLOUD_BASE_URL } from '../settings';

const originOf = (url: string): string | null => {
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.origin : null;
  } catch {
    return null;
  }
};

/** The cloud service's origin, normalised (lower case, no default port). */
export function cloudServiceOrigin(): string | null {
  return originOf(CLOUD_BASE_URL);
}

/** Whether `url` lies on exactly the cloud service's origin. */
export function isCloudServiceOrigin(url: string): boolean {
  const cloud = cloudServiceOrigin();
  return cloud !== null && originOf(url) === cloud;
}
