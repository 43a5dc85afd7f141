import { describe, expect, it } from 'vitest';
import { FOLDER_IMPORT, SHARE_CODE_IMPORT, ZIP_IMPORT, importReport, type ImportTexts } from './importReport';
import { isVersionText } from './shareForm';
import { previewDescription } from './sharePreview';
import { cellText, shareState, validityText, versionCell } from './shareTexts';
import type { ImportResult } from '../../api/skills';

describe('version rule', () => {
  it.each([
    ['1.2.3', true],
    ['10.200.3000', true],
    ['0.0.0', true],
    ['1.2', false],
    ['a1.2.3', false],
    ['1.2.3a', false],
    [' 1.2.3', false],
    ['1.2.3\n', false],
    ['1..3', false],
    ['1.2.3.4', false],
    ['１.2.3', false],
  ])('%j → %s', (text, valid) => expect(isVersionText(text)).toBe(valid));
});

describe('share preview description', () => {
  it.each([
    ['plain', '---\nname: a\ndescription: 整理表格\n---\nbody', '整理表格'],
    ['double quotes', '---\ndescription: "整理 表格"\n---\n', '整理 表格'],
    ['single quotes and trailing blanks', "---\ndescription: '整理'   \n---\n", '整理'],
    ['one quote only', '---\ndescription: "未闭合\n---\n', '未闭合'],
    ['blank line after the colon', '---\ndescription:\n\n   下一行\nname: a\n---\n', '下一行'],
    ['CRLF', '---\r\ndescription: 行尾\r\nname: a\r\n---\r\n', '行尾'],
    ['first of two', '---\ndescription: 一\ndescription: 二\n---\n', '一'],
    ['no closing fence', '---\ndescription: 没有结束\n', ''],
    ['outside the front matter', '---\nname: a\n---\ndescription: 正文\n', ''],
    ['no front matter', 'description: 正文', ''],
    ['no description', '---\nname: a\n---\n', ''],
    ['markup stays text', '---\ndescription: <img src=x onerror=alert(1)>\n---\n', '<img src=x onerror=alert(1)>'],
  ])('%s', (_case, content, description) => expect(previewDescription(content)).toBe(description));
});

describe('import report', () => {
  const skill = (name: string) => ({ name }) as ImportResult['success'][number];
  const result = (success: string[], failures: [string, string][]): ImportResult => ({
    success: success.map(skill),
    failures: failures.map(([name, reason]) => ({ name, reason })),
  });
  it.each<[string, ImportResult, ImportTexts, string, string, boolean]>([
    ['two imported, one failed', result(['a', 'b'], [['c', '缺少 SKILL.md']]), FOLDER_IMPORT, 'warning', '部分导入失败：\n• c: 缺少 SKILL.md', true],
    ['only failures', result([], [['c', '名称无效'], ['d', '已存在']]), ZIP_IMPORT, 'error', '导入失败：\n• c: 名称无效\n• d: 已存在', false],
    ['successes', result(['a', 'b', 'c'], []), ZIP_IMPORT, 'success', '成功导入 3 个技能', true],
    ['empty folder', result([], []), FOLDER_IMPORT, 'warning', '未找到有效的技能', false],
    ['empty zip', result([], []), ZIP_IMPORT, 'warning', 'zip 中未找到有效的技能', false],
    ['share code', result(['a'], []), SHARE_CODE_IMPORT, 'success', '技能导入成功', true],
    ['share code, partial', result(['a'], [['b', 'x']]), SHARE_CODE_IMPORT, 'warning', '部分导入失败：\n• b: x', true],
  ])('%s', (_case, answer, texts, kind, text, reload) => expect(importReport(answer, texts)).toEqual({ kind, text, reload }));
});

describe('share texts', () => {
  it.each([
    ['UNAPPROVED', '待审批', 'warning'],
    ['AI_APPROVAL', '待审批', 'warning'],
    ['MANUAL_APPROVAL', '待审批', 'warning'],
    ['APPROVED', '审批通过', 'success'],
    ['ACTIVE', '已生效', 'success'],
    ['DISABLED', '已失效', 'default'],
    ['EXPIRED', '已过期', 'default'],
    ['REJECT', '审批拒绝', 'error'],
    ['ON_HOLD', 'ON_HOLD', 'default'],
    ['constructor', 'constructor', 'default'],
  ])('state %s', (status, label, color) => expect(shareState(status)).toEqual({ label, color }));

  const ms = (y: number, m: number, d: number) => new Date(y, m - 1, d, 23, 59).getTime();
  it.each([
    ['service texts', '2026-01-05 09:00:00', '2026-02-04 09:00:00', '2026年1月5日-2026年2月4日'],
    ['milliseconds', ms(2026, 12, 15), ms(2027, 1, 14), '2026年12月15日-2027年1月14日'],
    ['milliseconds as text', String(ms(2026, 3, 9)), String(ms(2026, 4, 8)), '2026年3月9日-2026年4月8日'],
    ['no expiry', '2026-01-05 09:00:00', undefined, ''],
    ['empty expiry', '2026-01-05 09:00:00', '', ''],
  ])('validity from %s', (_case, created, expire, text) => expect(validityText(created, expire)).toBe(text));

  it('record cells', () => {
    expect([cellText(undefined), cellText(''), cellText(null), cellText(0), cellText('x')]).toEqual(['--', '--', '--', '0', 'x']);
    expect([versionCell('1.0.2'), versionCell(''), versionCell(null)]).toEqual(['v1.0.2', '--', '--']);
  });
});
