export { startShell, shellBinary, type Shell, type ShellOptions } from './shell';
export { makeTempHome, type TempHome } from './temp-home';
export { startTestServer, type TestServer, type RecordedRequest, type Route } from './http-server';
export { WebDriverSession, WebDriverError, type PageOutcome } from './webdriver';
export { findTopLevelWindow, windowFacts, type WindowFacts } from './x11';
export { pidsOfBinary, vmRssKiB, freePort, terminate } from './processes';
export { bindingsScript } from './bindings';
