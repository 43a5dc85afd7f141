import { describe, expect, it } from 'vitest';
import {
  initialWorkspaceState,
  listedTabs,
  transition,
  type ConversationContext,
  type WorkspaceEffect,
  type WorkspaceEvent,
  type WorkspaceState,
} from './tabModel';

const local = (sessionId: string, files: string[] = []): ConversationContext => ({
  sessionId,
  remote: false,
  remoteId: '',
  directory: '/home/u/work',
  files,
});
const remote = (sessionId: string, files: string[] = []): ConversationContext => ({
  sessionId,
  remote: true,
  remoteId: 'site-7',
  directory: '',
  files,
});

const part = (metadataUrl?: string, output?: string) => ({ tool: 'tab_browser', state: { metadata: metadataUrl ? { url: metadataUrl } : {}, output } });
const bash = { input: { command: 'ls' }, output: 'a\n', error: undefined, status: 'completed', metadata: {} };

/** Plays the events from the initial state; answers the last state and every effect, in order. */
function play(events: WorkspaceEvent[]): { state: WorkspaceState; effects: WorkspaceEffect[] } {
  let state = initialWorkspaceState();
  const effects: WorkspaceEffect[] = [];
  for (const event of events) {
    const next = transition(state, event);
    state = next.state;
    effects.push(...next.effects);
  }
  return { state, effects };
}

const summary = (state: WorkspaceState) => ({
  tabs: listedTabs(state).map((tab) => tab.id),
  active: state.activeTabId,
  shown: state.panelShown,
});

describe('workspace tab model', () => {
  it('starts with the file tab alone, local, with no paths, nothing active and the panel hidden', () => {
    const state = initialWorkspaceState();
    expect(summary(state)).toEqual({ tabs: ['tab_file'], active: '', shown: false });
    expect(state.tabs.map((tab) => [tab.id, tab.title])).toEqual([
      ['tab_file', '文件'],
      ['tab_browser', '浏览器界面'],
      ['tab_bash', '命令行'],
    ]);
    expect(state.tabs[0].meta).toEqual({ mode: 'local', initialPaths: [], sid: '', baseUrl: '', workDirectory: '' });
  });

  it.each<[string, WorkspaceEvent[], ReturnType<typeof summary>]>([
    [
      'a conversation with a stored browser page opens on the browser tab',
      [{ type: 'conversation-change', context: local('a'), storedUrl: 'https://site/page' }],
      { tabs: ['tab_file', 'tab_browser'], active: 'tab_browser', shown: true },
    ],
    [
      'a conversation without one hides the panel',
      [
        { type: 'conversation-change', context: local('a'), storedUrl: 'https://site/page' },
        { type: 'conversation-change', context: local('b'), storedUrl: undefined },
      ],
      // The browser tab was active and is no longer listed: the file tab takes its place.
      { tabs: ['tab_file'], active: 'tab_file', shown: false },
    ],
    [
      'the terminal tab goes with the conversation it belonged to',
      [
        { type: 'bash-preview', data: bash },
        { type: 'conversation-change', context: local('b'), storedUrl: undefined },
      ],
      { tabs: ['tab_file'], active: 'tab_file', shown: false },
    ],
    [
      'a file written live while the browser tab is active leaves the browser in front',
      [
        { type: 'browser-preview', part: part('https://site/page'), context: local('a') },
        { type: 'file-preview', paths: ['/home/u/work/b.txt'], manual: false, context: local('a') },
      ],
      { tabs: ['tab_file', 'tab_browser'], active: 'tab_browser', shown: true },
    ],
    [
      'the "all files" card brings the file tab to the front',
      [
        { type: 'browser-preview', part: part('https://site/page'), context: local('a') },
        { type: 'file-preview', paths: ['/home/u/work/b.txt'], manual: true, context: local('a') },
      ],
      { tabs: ['tab_file', 'tab_browser'], active: 'tab_file', shown: true },
    ],
    [
      'the terminal tab opens on a bash call',
      [{ type: 'bash-preview', data: bash }],
      { tabs: ['tab_file', 'tab_bash'], active: 'tab_bash', shown: true },
    ],
    [
      'the open-panel button makes the file tab active only when no tab is',
      [
        { type: 'bash-preview', data: bash },
        { type: 'close' },
        { type: 'open-panel', context: local('a') },
      ],
      { tabs: ['tab_file', 'tab_bash'], active: 'tab_bash', shown: true },
    ],
    [
      'closing the browser of the conversation on screen unlists it and falls back to the file tab',
      [
        { type: 'browser-preview', part: part('https://site/page'), context: local('a') },
        { type: 'close-vnc', sessionId: 'a' },
      ],
      { tabs: ['tab_file'], active: 'tab_file', shown: true },
    ],
    [
      'closing the browser of another conversation leaves the one on screen',
      [
        { type: 'browser-preview', part: part('https://site/page'), context: local('a') },
        { type: 'close-vnc', sessionId: 'b' },
      ],
      { tabs: ['tab_file', 'tab_browser'], active: 'tab_browser', shown: true },
    ],
    [
      'a browser event without an active conversation does nothing',
      [{ type: 'browser-preview', part: part('https://site/page'), context: local('') }],
      { tabs: ['tab_file'], active: '', shown: false },
    ],
  ])('%s', (_name, events, expected) => {
    expect(summary(play(events).state)).toEqual(expected);
  });

  it('stores a browser page for its conversation and removes only the named one', () => {
    const { state, effects } = play([
      { type: 'browser-preview', part: part(undefined, 'https://site/from-output'), context: local('a') },
      { type: 'close-vnc', sessionId: 'b' },
    ]);
    expect(state.tabs[1].data).toEqual({ url: 'https://site/from-output', sessionId: 'a' });
    expect(effects).toEqual([
      { type: 'store-url', sessionId: 'a', url: 'https://site/from-output' },
      { type: 'clear-url', sessionId: 'b' },
    ]);
    // The metadata's address comes before the output.
    expect(play([{ type: 'browser-preview', part: part('https://site/meta', 'https://site/out'), context: local('a') }]).state.tabs[1].data.url).toBe(
      'https://site/meta',
    );
  });

  it('fills the file tab by site: remote paths as the file service names them, the remote working folder by default', () => {
    const files = ['/workspace/report/a.txt', '/workspace', '/workspace2/x'];
    const opened = play([{ type: 'open-panel', context: remote('r', files) }]).state.tabs[0].meta;
    expect(opened).toEqual({ mode: 'remote', initialPaths: ['/report/a.txt', '/', '/workspace2/x'], sid: 'site-7', baseUrl: '', workDirectory: '/workspace' });
    const live = play([{ type: 'file-preview', paths: ['/home/u/work/a.txt'], manual: false, context: local('a') }]).state.tabs[0].meta;
    expect(live).toEqual({ mode: 'local', initialPaths: ['/home/u/work/a.txt'], sid: '', baseUrl: '', workDirectory: '/home/u/work' });
  });

  it('refills an emptied file tab from the conversation on a tab change, and reloads the tree only while shown', () => {
    const hidden = play([
      { type: 'conversation-change', context: local('a'), storedUrl: undefined },
      { type: 'tab-change', id: 'tab_file', context: local('a', ['/home/u/work/x.md']) },
    ]);
    expect(hidden.state.tabs[0].meta.initialPaths).toEqual(['/home/u/work/x.md']);
    expect(hidden.effects).toEqual([{ type: 'reset-preview' }]);
    const shown = play([
      { type: 'file-preview', paths: ['/home/u/work/y.md'], manual: true, context: local('a') },
      { type: 'tab-change', id: 'tab_file', context: local('a', ['/home/u/work/x.md']) },
    ]);
    // Paths already there are kept.
    expect(shown.state.tabs[0].meta.initialPaths).toEqual(['/home/u/work/y.md']);
    expect(shown.effects).toEqual([{ type: 'reload-tree' }, { type: 'reload-tree' }]);
  });
});
