// The stand-in's RSA key pair: made at start or loaded from a key folder. The
// public key is written with the "RSA PUBLIC KEY" armour around an SPKI body,
// the form the client build reads.
import { createPrivateKey, generateKeyPairSync } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export const PUBLIC_KEY_FILE = 'phone-key.pem';
export const PRIVATE_KEY_FILE = 'phone-key.private.pem';

/** SPKI DER under the "RSA PUBLIC KEY" label, 64 characters a line. */
export function armourPublicKey(spkiDer) {
  const lines = spkiDer.toString('base64').match(/.{1,64}/g) ?? [];
  return ['-----BEGIN RSA PUBLIC KEY-----', ...lines, '-----END RSA PUBLIC KEY-----'].join('\n') + '\n';
}

function makePair() {
  const { publicKey, privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
  return {
    publicPem: armourPublicKey(publicKey.export({ type: 'spki', format: 'der' })),
    privatePem: privateKey.export({ type: 'pkcs8', format: 'pem' }),
  };
}

/** Loads the pair from `dir`, making and writing it there when absent; without `dir` a fresh pair. */
export function loadOrMakeKeys(dir) {
  if (dir) {
    const pub = join(dir, PUBLIC_KEY_FILE);
    const priv = join(dir, PRIVATE_KEY_FILE);
    if (existsSync(pub) && existsSync(priv)) {
      return { publicPem: readFileSync(pub, 'utf8'), privatePem: readFileSync(priv, 'utf8'), publicKeyFile: pub };
    }
    mkdirSync(dir, { recursive: true });
    const pair = makePair();
    writeFileSync(pub, pair.publicPem);
    writeFileSync(priv, pair.privatePem, { mode: 0o600 });
    return { ...pair, publicKeyFile: pub };
  }
  return { ...makePair(), publicKeyFile: null };
}

const fromB64url = (text) => BigInt('0x' + Buffer.from(text, 'base64url').toString('hex'));

function modPow(base, exponent, modulus) {
  let result = 1n;
  let b = base % modulus;
  let e = exponent;
  while (e > 0n) {
    if (e & 1n) result = (result * b) % modulus;
    b = (b * b) % modulus;
    e >>= 1n;
  }
  return result;
}

/**
 * Decrypts RSAES-PKCS1-v1_5 Base64 text. Done by hand: the runtime refuses this
 * padding for private decryption, and a test peer needs nothing stronger.
 */
export function makeDecryptor(privatePem) {
  const jwk = createPrivateKey(privatePem).export({ format: 'jwk' });
  const n = fromB64url(jwk.n);
  const d = fromB64url(jwk.d);
  const size = Buffer.from(jwk.n, 'base64url').length;
  return (b64) => {
    const c = BigInt('0x' + (Buffer.from(b64, 'base64').toString('hex') || '0'));
    if (c >= n) throw new Error('ciphertext out of range');
    const m = Buffer.from(modPow(c, d, n).toString(16).padStart(size * 2, '0'), 'hex');
    if (m[0] !== 0 || m[1] !== 2) throw new Error('bad padding');
    const sep = m.indexOf(0, 2);
    if (sep < 10) throw new Error('bad padding');
    return m.subarray(sep + 1).toString('utf8');
  };
}
