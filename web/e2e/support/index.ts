export { startShell, shellBinary, runScriptProgram, type Shell, type ShellOptions } from './shell';
export { makeTempHome, type TempHome, type TempHomeOptions } from './temp-home';
export { startTestServer, type TestServer, type RecordedRequest, type Route } from './http-server';
export { WebDriverSession, WebDriverError, type PageOutcome } from './webdriver';
export { findTopLevelWindow, windowFacts, isViewable, windowExists, windowPixels, requestClose, windowPosition, dragWindowFrom, windowMoveActive, windowDigest, clickInWindow, typeKeys, type WindowFacts } from './x11';
export { pidsOfBinary, vmRssKiB, freePort, terminate, isAlive, groupMembers, childrenOf, commandLineOf, portHolders, describePortHolders, type PortHolder } from './processes';
export { bindingsScript } from './bindings';
export { ANSWER_LATER_CALLS, FRAME_AFTER_LATER_CALL } from './frame-calls';
export { installRecordingHandler, type RecordingHandler } from './opener-recorder';
export {
  startCloudOnBuildPort,
  signInInShell,
  placeEngineStandin,
  clickWhenThere,
  createRunningSite,
  setFieldText,
  engineStandin,
  startSignedInShell,
  engineRequestsAt,
  type EngineRequest,
  type SignedInShell,
} from './standins';
export { makeUntil, PATIENCE, PATIENCE_MS, sleep } from './wait';
export { clipboardOwner, type ClipboardOwner } from './clipboard';
export {
  startApp,
  startNotificationBus,
  closeCloudOf,
  appFolders,
  artefacts,
  chooseInGtkDialog,
  gtkDialogReady,
  click,
  companionProgram,
  IDLE,
  mainWindowOf,
  sendPrompt,
  readTar,
  textOf,
  typeInto,
  until,
  webProcessesOf,
  type App,
  type AppOptions,
  type EngineRecord,
  type TarEntry,
} from './app';
