// The workspace panel's tabs as a state machine: the chat output page feeds it
// the conversation view's events and runs the side effects it answers with.
import { toRemoteFilePath } from './remotePath';

export const FILE_TAB = 'tab_file';
export const BROWSER_TAB = 'tab_browser';
export const BASH_TAB = 'tab_bash';

export type TabId = typeof FILE_TAB | typeof BROWSER_TAB | typeof BASH_TAB;
export type FileMode = 'local' | 'remote';

export interface FileMeta {
  mode: FileMode;
  initialPaths: string[];
  /** The remote site's id; empty on the local site. */
  sid: string;
  /** The file service's base; empty for the cloud agent service. */
  baseUrl: string;
  workDirectory: string;
}

export interface BrowserData {
  url: string;
  /** The conversation the page belongs to. */
  sessionId: string;
}

export interface BashData {
  input: unknown;
  output: unknown;
  error: unknown;
  status: unknown;
  metadata: unknown;
}

export interface FileTab {
  id: typeof FILE_TAB;
  type: typeof FILE_TAB;
  title: '文件';
  show: boolean;
  meta: FileMeta;
}

export interface BrowserTab {
  id: typeof BROWSER_TAB;
  type: typeof BROWSER_TAB;
  title: '浏览器界面';
  show: boolean;
  data: BrowserData;
}

export interface BashTab {
  id: typeof BASH_TAB;
  type: typeof BASH_TAB;
  title: '命令行';
  show: boolean;
  data: BashData;
}

export type WorkspaceTab = FileTab | BrowserTab | BashTab;

export interface WorkspaceState {
  tabs: [FileTab, BrowserTab, BashTab];
  /** Empty until a tab has been made active. */
  activeTabId: TabId | '';
  panelShown: boolean;
}

/** The conversation on screen, as the chat output page knows it. */
export interface ConversationContext {
  /** Empty when no conversation is active. */
  sessionId: string;
  remote: boolean;
  /** The remote site's id; empty on the local site. */
  remoteId: string;
  /** The conversation's working folder, or empty. */
  directory: string;
  /** The conversation's files, in order. */
  files: readonly string[];
}

export type WorkspaceEvent =
  | { type: 'conversation-change'; context: ConversationContext; storedUrl: string | undefined }
  | { type: 'open-panel'; context: ConversationContext }
  | { type: 'tab-change'; id: TabId; context: ConversationContext }
  | { type: 'close' }
  | { type: 'file-preview'; paths: readonly string[]; manual: boolean; context: ConversationContext }
  | { type: 'browser-preview'; part: unknown; context: ConversationContext }
  | { type: 'bash-preview'; data: BashData }
  | { type: 'close-vnc'; sessionId: string };

export type WorkspaceEffect =
  | { type: 'reset-preview' }
  | { type: 'reload-tree' }
  | { type: 'store-url'; sessionId: string; url: string }
  | { type: 'clear-url'; sessionId: string };

export interface Transition {
  state: WorkspaceState;
  effects: WorkspaceEffect[];
}

const emptyBash = (): BashData => ({ input: undefined, output: undefined, error: undefined, status: undefined, metadata: undefined });

export function initialWorkspaceState(): WorkspaceState {
  return {
    tabs: [
      { id: FILE_TAB, type: FILE_TAB, title: '文件', show: true, meta: { mode: 'local', initialPaths: [], sid: '', baseUrl: '', workDirectory: '' } },
      { id: BROWSER_TAB, type: BROWSER_TAB, title: '浏览器界面', show: false, data: { url: '', sessionId: '' } },
      { id: BASH_TAB, type: BASH_TAB, title: '命令行', show: false, data: emptyBash() },
    ],
    activeTabId: '',
    panelShown: false,
  };
}

/** The tabs the strip lists, in their fixed order. */
export function listedTabs(state: WorkspaceState): WorkspaceTab[] {
  return state.tabs.filter((tab) => tab.show);
}

function fileMeta(context: ConversationContext, initialPaths: string[]): FileMeta {
  return {
    mode: context.remote ? 'remote' : 'local',
    initialPaths,
    sid: context.remote ? context.remoteId : '',
    baseUrl: '',
    workDirectory: context.directory || (context.remote ? '/workspace' : ''),
  };
}

/** Paths as the file tab lists them: on a remote site, as its file service names them. */
function tabPaths(context: ConversationContext, paths: readonly string[]): string[] {
  return context.remote ? paths.map(toRemoteFilePath) : [...paths];
}

type Fields = Record<string, unknown>;
const record = (value: unknown): Fields => (value !== null && typeof value === 'object' ? (value as Fields) : {});
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The page a browser tool part shows: its metadata's `url`, else its output. */
export function browserPage(part: unknown): string {
  const state = record(record(part).state);
  return text(record(state.metadata).url) || text(state.output);
}

export function transition(previous: WorkspaceState, event: WorkspaceEvent): Transition {
  const [file, browser, bash] = previous.tabs;
  let nextFile: FileTab = file;
  let nextBrowser: BrowserTab = browser;
  let nextBash: BashTab = bash;
  let activeTabId = previous.activeTabId;
  let panelShown = previous.panelShown;
  const effects: WorkspaceEffect[] = [];

  switch (event.type) {
    case 'conversation-change': {
      const stored = event.storedUrl ?? '';
      nextFile = { ...file, meta: fileMeta(event.context, []) };
      nextBrowser = { ...browser, show: stored !== '', data: { url: stored, sessionId: stored ? event.context.sessionId : '' } };
      nextBash = { ...bash, show: false, data: emptyBash() };
      if (stored !== '') activeTabId = BROWSER_TAB;
      // A tab that is no longer listed cannot stay active.
      else if (activeTabId === BROWSER_TAB || activeTabId === BASH_TAB) activeTabId = FILE_TAB;
      panelShown = stored !== '';
      effects.push({ type: 'reset-preview' });
      break;
    }
    case 'open-panel':
      nextFile = { ...file, meta: fileMeta(event.context, tabPaths(event.context, event.context.files)) };
      if (activeTabId === '') activeTabId = FILE_TAB;
      panelShown = true;
      break;
    case 'tab-change':
      activeTabId = event.id;
      if (event.id === FILE_TAB) {
        const paths = file.meta.initialPaths.length > 0 ? file.meta.initialPaths : tabPaths(event.context, event.context.files);
        nextFile = { ...file, meta: fileMeta(event.context, paths) };
        if (panelShown) effects.push({ type: 'reload-tree' });
      }
      break;
    case 'close':
      panelShown = false;
      break;
    case 'file-preview':
      nextFile = { ...file, show: true, meta: fileMeta(event.context, tabPaths(event.context, event.paths)) };
      // A file the agent writes while the user watches its browser leaves the browser in front.
      if (!(activeTabId === BROWSER_TAB && !event.manual)) activeTabId = FILE_TAB;
      panelShown = true;
      effects.push({ type: 'reload-tree' });
      break;
    case 'browser-preview': {
      const sessionId = event.context.sessionId;
      if (sessionId === '') break;
      const url = browserPage(event.part);
      effects.push({ type: 'store-url', sessionId, url });
      nextBrowser = { ...browser, show: true, data: { url, sessionId } };
      activeTabId = BROWSER_TAB;
      panelShown = true;
      break;
    }
    case 'bash-preview':
      nextBash = { ...bash, show: true, data: { ...event.data } };
      activeTabId = BASH_TAB;
      panelShown = true;
      break;
    case 'close-vnc':
      effects.push({ type: 'clear-url', sessionId: event.sessionId });
      // Each conversation has its own idle timer: only its own page is closed.
      if (browser.data.sessionId === event.sessionId) {
        nextBrowser = { ...browser, show: false, data: { url: '', sessionId: '' } };
        if (activeTabId === BROWSER_TAB) activeTabId = FILE_TAB;
      }
      break;
  }
  return { state: { tabs: [nextFile, nextBrowser, nextBash], activeTabId, panelShown }, effects };
}
