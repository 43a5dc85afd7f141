// Encryption of the phone number for the sign-in requests: RSAES-PKCS1-v1_5
// under the phone key, standard Base64 with padding. The padding is random, so
// each request carries a different value.
import { JSEncrypt } from 'jsencrypt';
import { PHONE_KEY_PEM } from '../settings';

/** Encrypts `phone` (UTF-8) under `keyPem`; throws "加密失败：…" when that is not possible. */
export function encryptPhone(phone: string, keyPem: string = PHONE_KEY_PEM): string {
  try {
    if (!keyPem.trim()) throw new Error('未配置加密公钥');
    const cipher = new JSEncrypt();
    cipher.setPublicKey(keyPem);
    const encrypted = cipher.encrypt(phone);
    if (typeof encrypted !== 'string' || encrypted === '') throw new Error('公钥无效或内容过长');
    return encrypted.replace(/\s+/g, '');
  } catch (error) {
    console.error('RSA 加密失败:', error);
    const cause = error instanceof Error ? error.message : String(error);
    throw new Error(`加密失败：${cause}`, { cause: error });
  }
}
