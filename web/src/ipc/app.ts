import { invoke } from './core';

/** Version of the running shell. */
export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

/** Product name of the running shell. */
export function getName(): Promise<string> {
  return invoke<string>('plugin:app|name');
}

/** Bundle identifier of the running shell. */
export function getIdentifier(): Promise<string> {
  return invoke<string>('plugin:app|identifier');
}
