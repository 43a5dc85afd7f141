// Types of the stand-in's key helpers for the front end's tests.
export const PUBLIC_KEY_FILE: string;
export const PRIVATE_KEY_FILE: string;
export function armourPublicKey(der: Uint8Array): string;
export function loadOrMakeKeys(dir?: string): { publicPem: string; privatePem: string; publicKeyFile: string | null };
export function makeDecryptor(privatePem: string): (b64: string) => string;
