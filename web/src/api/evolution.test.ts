// The engine's evolution switch as the page's calls send and read it, through the HTTP facility.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installTestBackend, type ScriptedAnswer, type ScriptedRequest } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { getEvolutionConfig, updateEvolutionConfig } from './evolution';

let mock: MockBridge;
let sent: ScriptedRequest[];
let answer: ScriptedAnswer;

const json = (body: string, status = 200): ScriptedAnswer => ({ status, headers: { 'content-type': 'application/json' }, body });

beforeEach(() => {
  sent = [];
  answer = json('{"skillSummaryEnabled":true}');
  ({ mock } = installTestBackend({
    http: (request) => {
      sent.push(request);
      return answer;
    },
  }));
});
afterEach(() => mock.uninstall());

describe('evolution calls', () => {
  it('reads and switches the engine setting at /config/evolution', async () => {
    expect(await getEvolutionConfig()).toEqual({ skillSummaryEnabled: true });
    answer = json('{"skillSummaryEnabled":false,"other":1}');
    expect(await updateEvolutionConfig(false)).toEqual({ skillSummaryEnabled: false });
    expect(sent.map((r) => [r.method, r.url, r.body && new TextDecoder().decode(r.body)])).toEqual([
      ['GET', 'http://127.0.0.1:4096/config/evolution', undefined],
      ['PATCH', 'http://127.0.0.1:4096/config/evolution', '{"skillSummaryEnabled":false}'],
    ]);
  });

  // [case, the engine's answer, the rejection's message]
  const failures: Array<[string, ScriptedAnswer, string]> = [
    ['an engine error', json('{"message":"evolution store locked"}', 500), 'evolution store locked'],
    ['an answer without the switch', json('{}'), '引擎应答缺少 skillSummaryEnabled'],
    ['a switch that is no bool', json('{"skillSummaryEnabled":"false"}'), '引擎应答缺少 skillSummaryEnabled'],
    ['an answer that is no JSON', { status: 200, headers: { 'content-type': 'text/plain' }, body: 'ok' }, '引擎应答缺少 skillSummaryEnabled'],
  ];
  it.each(failures)('rejects %s rather than reading it as "off"', async (_case, given, message) => {
    answer = given;
    await expect(updateEvolutionConfig(true)).rejects.toMatchObject({ message });
  });
});
