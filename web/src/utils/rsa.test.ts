import { generateKeyPairSync } from 'node:crypto';
import { describe, expect, it, vi } from 'vitest';
import { armourPublicKey, makeDecryptor } from '../../../tools/cloud/keys.mjs';
import { encryptPhone } from './rsa';

const { publicKey, privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
const privatePem = privateKey.export({ type: 'pkcs8', format: 'pem' }) as string;
const decrypt = makeDecryptor(privatePem);
const der = (type: 'spki' | 'pkcs1') => publicKey.export({ type, format: 'der' });

describe('encryptPhone', () => {
  it.each([
    ['an SPKI body', armourPublicKey(der('spki'))],
    ['a PKCS#1 body', armourPublicKey(der('pkcs1'))],
  ])('under the RSA PUBLIC KEY armour around %s decrypts to the number and differs on every call', (_name, pem) => {
    const first = encryptPhone('13800138000', pem);
    const second = encryptPhone('13800138000', pem);
    expect(first).toMatch(/^[A-Za-z0-9+/]+={0,2}$/);
    expect(Buffer.from(first, 'base64')).toHaveLength(256);
    expect(first).not.toBe(second);
    expect(decrypt(first)).toBe('13800138000');
    expect(decrypt(second)).toBe('13800138000');
  });

  it.each([
    ['no key', ''],
    ['a broken key', '-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----'],
  ])('fails with "加密失败：" under %s', (_name, pem) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => encryptPhone('13800138000', pem)).toThrow(/^加密失败：/);
    expect(console.error).toHaveBeenCalledWith('RSA 加密失败:', expect.anything());
  });
});
