// The guard's display tables, the shown audit content, the service's time form and the
// log range rule; and the links the log must not carry whole.
import { describe, expect, it } from 'vitest';
import { overviewOf } from '../stores/security';
import { redactJsonText, redactSecrets } from './redact';
import {
  AUDIT_RESULT_MAP,
  PROTECTION_TYPE_MAP,
  displayAuditContent,
  formatSecurityTime,
  getRiskIconColor,
  getRiskLabel,
  getRiskTagColor,
  rangeProblem,
} from './securityTables';

describe('risk tables', () => {
  it.each([
    ['SAFE', '安全', '#00b42a', 'success'],
    ['HIGH', '高风险', '#f53f3f', 'error'],
    ['MEDIUM', '中风险', '#ff7d00', 'warning'],
    ['LOW', '低风险', '#1a6aff', 'primary'],
    ['CRITICAL', 'CRITICAL', '#86909c', 'primary'],
    ['constructor', 'constructor', '#86909c', 'primary'],
  ])('%s reads %s', (level, label, colour, tag) => {
    expect([getRiskLabel(level), getRiskIconColor(level), getRiskTagColor(level)]).toEqual([label, colour, tag]);
  });

  it('names the check types and the results', () => {
    expect(PROTECTION_TYPE_MAP).toEqual({ PROMPT: 'Prompt安全检查', SKILLS: 'Skills安全检查' });
    expect(AUDIT_RESULT_MAP).toEqual({ PASS: '已放行', USER_ALLOW: '用户允许', USER_DENY: '用户拒绝' });
  });
});

describe('displayAuditContent', () => {
  const pdf = 'skillPath=/a/b.zip;detectedSkillName=pdf-tools;version=2';
  it.each([
    ['SKILLS', pdf, 'pdf-tools'],
    ['PROMPT', pdf, pdf],
    ['SKILLS', 'skillPath=/x;detectedSkillName=;version=2', 'skillPath=/x;detectedSkillName=;version=2'],
    ['SKILLS', 'a=1;detectedSkillName=', 'a=1;detectedSkillName='],
    ['SKILLS', 'a=1;detectedSkillName=writer', 'writer'],
    ['SKILLS', '', ''],
  ])('%s %j shows %j', (riskType, auditContent, shown) => {
    expect(displayAuditContent({ riskType, auditContent })).toBe(shown);
  });
});

describe('service times and ranges', () => {
  it('writes local times with two-digit fields', () => {
    expect(formatSecurityTime(new Date(2026, 0, 5, 3, 4, 9))).toBe('2026-01-05 03:04:09');
    expect(formatSecurityTime(new Date(2026, 11, 25, 23, 59, 0))).toBe('2026-12-25 23:59:00');
  });

  const at = (day: number, hour = 12) => new Date(2026, 2, day, hour, 0, 0);
  it.each<[string, Date | null, Date | null, string | null]>([
    ['an empty start', null, at(10), '开始日期和结束日期不能为空'],
    ['an empty end', at(1), null, '开始日期和结束日期不能为空'],
    ['30 days', at(1), at(31), null],
    ['30 days and 23 hours', at(1, 0), at(31, 23), null],
    ['31 days', at(1), new Date(2026, 3, 1, 12), '开始日期和结束日期相差不能超过30天'],
  ])('%s', (_name, start, end, problem) => {
    expect(rangeProblem(start, end)).toBe(problem);
  });
});

describe('overview answers', () => {
  it.each([
    ['remote with paasCount', { totalCount: 5, paasCount: 3, riskCount: 2 }, true, { totalCount: 5, passCount: 3, riskCount: 2 }],
    ['remote with passCount', { totalCount: 5, passCount: 4, riskCount: 1 }, true, { totalCount: 5, passCount: 4, riskCount: 1 }],
    ['remote with neither', { totalCount: 5, riskCount: 1 }, true, { totalCount: 5, passCount: 0, riskCount: 1 }],
    ['local as it comes', { totalCount: 5, passCount: 4, riskCount: 1 }, false, { totalCount: 5, passCount: 4, riskCount: 1 }],
  ])('%s', (_name, answer, remote, overview) => {
    expect(overviewOf(answer, remote)).toEqual(overview);
  });
});

describe('signed links in the log', () => {
  const signed = 'https://store.example.test/bucket/a.json?X-Signature=abc&X-Expires=900';
  it.each([
    ['a signed link as a text answer', signed, 'https://store.example.test/bucket/a.json'],
    ['a link with a fragment', 'http://127.0.0.1:9/u/x#token', 'http://127.0.0.1:9/u/x'],
    ['a link without query', 'https://store.example.test/bucket/a.json', 'https://store.example.test/bucket/a.json'],
    ['a text that is not a link', '上传 ?X-Signature=abc', '上传 ?X-Signature=abc'],
    ['a signed link inside JSON', JSON.stringify({ data: { url: signed }, list: [signed] }), JSON.stringify({ data: { url: 'https://store.example.test/bucket/a.json' }, list: ['https://store.example.test/bucket/a.json'] })],
  ])('%s', (_name, text, logged) => {
    expect(redactJsonText(text)).toBe(logged);
  });

  it('cuts links at any depth of a logged value and still hides secrets', () => {
    expect(redactSecrets({ a: [{ link: signed }], token: 'x' })).toEqual({ a: [{ link: 'https://store.example.test/bucket/a.json' }], token: '***' });
  });
});
