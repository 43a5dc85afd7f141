#!/usr/bin/env node
// The stand-in cloud from the command line:
//   node tools/cloud/main.mjs [--port N] [--key-dir DIR] [--state-dir DIR]
//                                                           serve; the first line is the address;
//                                                           sign-ins survive restarts in --state-dir;
//                                                           --exit-with-parent: ends when the
//                                                           program that started it has ended
//   node tools/cloud/main.mjs --make-keys DIR              write the key pair into DIR and end
import { loadOrMakeKeys } from './keys.mjs';
import { startCloud } from './cloud.mjs';

const args = process.argv.slice(2);
const option = (name) => {
  const index = args.indexOf(name);
  return index >= 0 ? args[index + 1] : undefined;
};

const makeKeys = option('--make-keys');
if (makeKeys) {
  const { publicKeyFile } = loadOrMakeKeys(makeKeys);
  console.log(publicKeyFile);
  process.exit(0);
}

try {
  const cloud = await startCloud({
    port: Number(option('--port') ?? 0),
    keyDir: option('--key-dir'),
    stateDir: option('--state-dir'),
  });
  console.log(cloud.url);
  const stop = async () => {
    await cloud.close();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
  process.on('SIGHUP', stop);
  if (args.includes('--exit-with-parent')) {
    // A parent killed outright (SIGKILL) runs no clean-up of its own: this notices it is gone.
    const parent = process.ppid;
    setInterval(() => {
      if (process.ppid !== parent) void stop();
    }, 500).unref();
  }
} catch (error) {
  console.error(`[stand-in cloud] cannot start: ${error?.message ?? error}`);
  process.exit(1);
}
