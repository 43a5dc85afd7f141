// Persona calls over the real HTTP path to a loopback server: local through the
// engine client, remote through the cloud client at the site's URL.
import { describe, expect, it } from 'vitest';
import { usePersonaServer } from '../../test-support/personaServer';
import type { CompanionFields } from '../utils/companionRecord';
import { companionApi } from './companionApi';

const personas = usePersonaServer();

// Ids from the engine or a remote site may hold characters that would change the route.
const ID = 'avt/x?1#2';
const ENC = 'avt%2Fx%3F1%232';
const DIR = '/home/me/my docs/a&b';
const persona: CompanionFields = { name: '研究员', description: '查资料', nickname: { callHim: '小研', callMe: '' }, setting: '严谨', avatar: 'gradient_1' };
const created = { displayName: '研究员', briefIntro: '查资料', emoji: 'gradient_1', identity: { name: '小研', userName: '', soulProfile: '严谨' } };
const { avatar: _none, ...withoutAvatar } = persona;
const updated = { displayName: '研究员', briefIntro: '查资料', identity: { name: '小研', userName: '', soulProfile: '严谨' } };

// [operation, call, site, method, path, query, body]
type Case = [string, () => Promise<unknown>, 'local' | 'remote', string, string, Record<string, string>, unknown];

const cases: Case[] = [
  ['list', () => companionApi.listCompanions(), 'local', 'GET', '/avatar', {}, undefined],
  ['list in a folder', () => companionApi.listCompanions(DIR), 'local', 'GET', '/avatar', { directory: DIR }, undefined],
  ['create', () => companionApi.createCompanion(persona), 'local', 'POST', '/avatar', {}, created],
  ['create in a folder', () => companionApi.createCompanion(persona, DIR), 'local', 'POST', '/avatar', { directory: DIR }, created],
  ['update', () => companionApi.updateCompanion(ID, withoutAvatar), 'local', 'PATCH', `/avatar/${ENC}`, {}, updated],
  ['delete', () => companionApi.deleteCompanion(ID), 'local', 'DELETE', `/avatar/${ENC}`, {}, undefined],
  ['pin', () => companionApi.togglePin(ID, true), 'local', 'PATCH', `/avatar/${ENC}`, {}, { isPinned: true }],
  ['built-in id unchanged', () => companionApi.togglePin('default', false), 'local', 'PATCH', '/avatar/default', {}, { isPinned: false }],
  ['list', () => companionApi.listRemoteCompanions(personas.remote), 'remote', 'GET', '/site/avatar', {}, undefined],
  ['list in a folder', () => companionApi.listRemoteCompanions(personas.remote, DIR), 'remote', 'GET', '/site/avatar', { directory: DIR }, undefined],
  ['create', () => companionApi.createRemoteCompanion(personas.remote, persona), 'remote', 'POST', '/site/avatar', {}, created],
  ['update', () => companionApi.updateRemoteCompanion(personas.remote, ID, withoutAvatar), 'remote', 'PATCH', `/site/avatar/${ENC}`, {}, updated],
  ['delete', () => companionApi.deleteRemoteCompanion(personas.remote, ID), 'remote', 'DELETE', `/site/avatar/${ENC}`, {}, undefined],
  ['pin', () => companionApi.toggleRemotePin(personas.remote, ID, true), 'remote', 'PATCH', `/site/avatar/${ENC}`, {}, { isPinned: true }],
];

describe('persona calls', () => {
  it.each(cases)('%s (%s)', async (_name, call, site, method, path, query, body) => {
    const answer = await call();
    const seen = personas.server.requests().at(-1)!;
    const url = new URL(seen.url, personas.server.url);
    expect([seen.method, url.pathname, Object.fromEntries(url.searchParams)]).toEqual([method, path, query]);
    expect(seen.body === '' ? undefined : JSON.parse(seen.body)).toEqual(body);
    expect(seen.headers.authorization).toBe(site === 'remote' ? 'Bearer cloud-token' : undefined);
    // Every record answered comes back mapped.
    if (answer !== undefined) {
      const first = Array.isArray(answer) ? answer[0] : answer;
      expect(first).toMatchObject({ id: 'avt_1', name: '研究员', description: '查资料', isPinned: true, nickname: { callHim: '', callMe: '' } });
    }
  });
});
