import { facilityCommands } from './commands';

/** Version of the running shell. */
export function getVersion(): Promise<string> {
  return facilityCommands.app.version();
}

/** Product name of the running shell. */
export function getName(): Promise<string> {
  return facilityCommands.app.name();
}

/** Bundle identifier of the running shell. */
export function getIdentifier(): Promise<string> {
  return facilityCommands.app.identifier();
}
