// The text rules of the tool cards, as tables.
import { describe, expect, it } from 'vitest';
import { operationProgress } from './operationProgress';
import { answeredQuestions, questionSubtitle } from './questionAnswers';
import { hasToolContent, toolStatusStyle, toolStatusText } from './toolStatus';
import {
  cleanReadOutput,
  diffLines,
  isFetchedHtml,
  isReadHtml,
  languageLabel,
  neutraliseStyleTags,
  pickDiff,
  sortTodos,
  todoItems,
  todoProgress,
  todoStatusLabel,
} from './toolText';
import { toolTitle } from './toolTitle';

describe('title line', () => {
  it.each<[string, Record<string, unknown>, string, string, string]>([
    ['read', { filePath: '/w/a.ts' }, '读取文件', '/w/a.ts', 'tool'],
    ['read', { file_path: '/w/b.ts' }, '读取文件', '/w/b.ts', 'tool'],
    ['bash', { description: '列出', command: 'ls' }, '执行命令', '列出', 'tool'],
    ['bash', { command: 'ls -1' }, '执行命令', 'ls -1', 'tool'],
    ['edit', { file_path: '/w/c.ts' }, '编辑文件', '/w/c.ts', 'tool'],
    ['write', { filePath: '/w/d.md' }, '创建文件', '/w/d.md', 'tool'],
    ['glob', { pattern: '**/*.md' }, '搜索文件', '**/*.md', 'search'],
    ['grep', { pattern: 'TODO' }, '搜索内容', 'TODO', 'search'],
    ['list', { path: '/w' }, '列出目录', '/w', 'tool'],
    ['webfetch', { url: 'https://a.example' }, '网络请求', 'https://a.example', 'tool'],
    ['task', { subagent_type: 'general', description: '检查' }, '代理: general', '检查', 'tool'],
    ['task', { description: '检查' }, '代理: task', '检查', 'tool'],
    ['remote_agent', { agent: '远端助手', prompt: '做事' }, '远端助手', '做事', 'tool'],
    ['remote_agent', { prompt: '做事' }, '远程代理', '做事', 'tool'],
    ['question', { description: '确认' }, '问题', '确认', 'tool'],
    ['computer_operation', { task: '打开设置' }, '🖥️ 电脑操作', '打开设置', 'tool'],
    ['save_file', { file: { file_name: '周报.docx' } }, '正在保存文件', '周报.docx', 'save-file'],
    ['save_file', { file_name: '不在 file 里.docx' }, '正在保存文件', '', 'save-file'],
    ['search', { query: '天气' }, '正在搜索', '天气', 'search'],
    ['todowrite', { todos: [{}, {}, {}] }, '任务列表', '3 个任务', 'tool'],
    ['todowrite', {}, '任务列表', '管理任务', 'tool'],
    ['scheduler_create', { description: '每天九点' }, '创建定时任务', '每天九点', 'schedule'],
    ['weather_lookup', { city: '杭州' }, 'weather_lookup', '', 'tool'],
    ['constructor', {}, 'constructor', '', 'tool'],
  ])('%s %j', (tool, input, title, subtitle, picture) => {
    expect(toolTitle(tool, input)).toEqual({ title, subtitle, picture });
  });
});

describe('card state', () => {
  it.each<[string, unknown, string, string]>([
    ['running', 'running', '执行中', 'running'],
    ['pending', 'pending', '等待中', 'pending'],
    ['error', 'error', '', 'error'],
    ['completed', 'completed', '', 'completed'],
    ['unknown', 'paused', '', 'completed'],
    ['missing', undefined, '', 'completed'],
  ])('status %s', (_name, status, text, style) => {
    expect([toolStatusText(status), toolStatusStyle(status)]).toEqual([text, style]);
  });

  it.each<[string, Parameters<typeof hasToolContent>[0], boolean]>([
    ['nothing', {}, false],
    ['an empty output and error', { output: '', error: '' }, false],
    ['an output', { output: 'x' }, true],
    ['an error', { error: 'boom' }, true],
    ['a diff', { metadata: { diff: '@@' } }, true],
    ['a patch', { metadata: { patch: '@@' } }, true],
    ['other metadata', { metadata: { sessionId: 's' } }, false],
    ['forced', { forceHasContent: true }, true],
  ])('content with %s: %s', (_name, sources, expected) => {
    expect(hasToolContent(sources)).toBe(expected);
  });
});

describe('diffs', () => {
  it.each<[string, Record<string, unknown>, unknown, string | null]>([
    ['the metadata diff first', { diff: 'D', patch: 'P' }, '@@ out', 'D'],
    ['then the patch', { patch: 'P' }, '@@ out', 'P'],
    ['then an output with a hunk', {}, 'x\n@@ -1 +1 @@', 'x\n@@ -1 +1 @@'],
    ['an output with a new-file line', {}, '+++ b/a', '+++ b/a'],
    ['an output with an old-file line', {}, '--- a/a', '--- a/a'],
    ['not a plain output', {}, '已修改 1 处', null],
    ['not an output that is no text', {}, { diff: '@@' }, null],
  ])('%s', (_name, metadata, output, expected) => {
    expect(pickDiff(metadata, output)).toBe(expected);
  });

  it('styles each line by its start and draws an empty line as one blank', () => {
    expect(diffLines('@@ -1,2 +1,2 @@\n same\n-old\n+new\n\n--- a')).toEqual([
      { kind: 'hunk', text: '@@ -1,2 +1,2 @@' },
      { kind: 'normal', text: ' same' },
      { kind: 'removed', text: '-old' },
      { kind: 'added', text: '+new' },
      { kind: 'normal', text: ' ' },
      { kind: 'removed', text: '--- a' },
    ]);
  });
});

describe('file reads', () => {
  it('drops the file tags, the line numbers with their blanks and the end note', () => {
    const output = '<file path="a.txt">\n00001| 第一行\n  12|   缩进的行\n3|x|y\n2024 年不是行号\n(End of file - total 3 lines)\n</file>\n';
    expect(cleanReadOutput(output)).toBe('第一行\n缩进的行\nx|y\n2024 年不是行号');
  });

  it.each([
    ['page.HTML', 'HTML'],
    ['a.js', 'JavaScript'],
    ['a.ts', 'TypeScript'],
    ['App.vue', 'Vue'],
    ['main.py', 'Python'],
    ['a.css', 'CSS'],
    ['a.scss', 'SCSS'],
    ['a.json', 'JSON'],
    ['README.md', 'Markdown'],
    ['archive.tar.gz', ''],
    ['Makefile', ''],
  ])('%s reads as "%s"', (name, label) => {
    expect(languageLabel(name)).toBe(label);
  });

  it.each<[string, boolean, boolean]>([
    ['<!DOCTYPE html><p>x</p>', true, true],
    ['<!DOCTYPE HTML><p>x</p>', false, true],
    ['<!doctype html>', false, true],
    ['<html lang="zh">', true, true],
    ['<HTML>', false, true],
    ['<head></head><body></body>', true, true],
    ['<head lang="x"><body class="y">', false, true],
    ['<body> alone', false, false],
    ['# 标题\n正文', false, false],
  ])('%j: read page %s, fetched page %s', (text, read, fetched) => {
    expect([isReadHtml(text), isFetchedHtml(text)]).toEqual([read, fetched]);
  });

  it('shows every style tag as text, in any case, and nothing else', () => {
    expect(neutraliseStyleTags('<style>a{}</style> <STYLE media=x></Style> <stylesheet> </styles> <p>')).toBe(
      '<\u200bstyle>a{}<\u200b/style> <\u200bSTYLE media=x><\u200b/Style> <\u200bstylesheet> </styles> <p>',
    );
  });
});

describe('to-dos', () => {
  const item = (content: string, status: string) => ({ content, status });

  it.each<[string, Record<string, unknown>, Record<string, unknown>, unknown, string[]]>([
    ['the input first', { todos: [item('a', 'pending')] }, { todos: [item('b', 'pending')] }, '[]', ['a']],
    ['then the metadata', { todos: 'not a list' }, { todos: [item('b', 'pending')] }, '[]', ['b']],
    ['then the output as JSON', {}, {}, JSON.stringify([item('c', 'pending')]), ['c']],
    ['an output that is no list', {}, {}, '{"todos": []}', []],
    ['an output that is no JSON', {}, {}, 'done', []],
  ])('items from %s', (_name, input, metadata, output, contents) => {
    expect(todoItems(input, metadata, output).map((entry) => entry.content)).toEqual(contents);
  });

  it('lists running items first, then pending, completed and others, keeping the order within each', () => {
    const items = [item('c1', 'completed'), item('x', 'cancelled'), item('p1', 'pending'), item('r', 'in_progress'), item('p2', 'pending'), item('c2', 'completed')];
    expect(sortTodos(items).map((entry) => entry.content)).toEqual(['r', 'p1', 'p2', 'c1', 'c2', 'x']);
  });

  it.each<[number, number, string]>([
    [0, 0, '0/0 0%'],
    [1, 3, '1/3 33%'],
    [2, 3, '2/3 67%'],
    [1, 8, '1/8 13%'],
    [3, 3, '3/3 100%'],
  ])('%i of %i completed', (done, total, shown) => {
    const items = Array.from({ length: total }, (_v, i) => item(String(i), i < done ? 'completed' : 'pending'));
    const { completed, total: count, percent } = todoProgress(items);
    expect(`${completed}/${count} ${percent}%`).toBe(shown);
  });

  it.each([
    ['pending', '待处理'],
    ['in_progress', '进行中'],
    ['completed', '已完成'],
    ['cancelled', 'cancelled'],
  ])('status %s reads %s', (status, label) => {
    expect(todoStatusLabel(status)).toBe(label);
  });
});

describe('desktop operation progress', () => {
  const operations = [{ operation: 'click', success: true }, { operation: 'type_text', success: false }, { operation: 'scroll' }];

  it.each<[string, Record<string, unknown>, Record<string, unknown>, unknown, boolean]>([
    ['a status', {}, { status: '执行中' }, undefined, true],
    ['steps', {}, { steps: 0 }, undefined, true],
    ['operations', {}, { operations }, undefined, true],
    ['an empty operation list only', {}, { operations: [] }, undefined, false],
    ['nothing reported', {}, {}, undefined, false],
    ['an output', {}, { status: '执行中' }, '完成', false],
    ['a child conversation', {}, { status: '执行中', sessionId: 'ses_c' }, undefined, false],
  ])('shown with %s: %s', (_name, input, metadata, output, shown) => {
    expect(operationProgress(input, metadata, output) !== null).toBe(shown);
  });

  it('counts the steps against the limit and marks each operation', () => {
    expect(operationProgress({ max_steps: 10 }, { status: '执行中', steps: 2, operations }, undefined)).toEqual({
      status: '执行中',
      steps: '步骤: 2 / 10',
      count: ' 操作: 3 次 ',
      operations: [
        { name: 'click', succeeded: true },
        { name: 'type_text', succeeded: false },
        { name: 'scroll', succeeded: false },
      ],
    });
    expect(operationProgress({}, { steps: 4 }, undefined)?.steps).toBe('步骤: 4');
  });
});

describe('question card', () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown>, string]>([
    ['no questions', {}, { answers: [['a']] }, '问题'],
    ['an empty list', { questions: [] }, {}, '问题'],
    ['none answered yet', { questions: ['q'] }, {}, '0 已回答'],
    ['empty answers not counted', { questions: ['q1', 'q2', 'q3'] }, { answers: [['a'], [], ''] }, '1 已回答'],
  ])('subtitle with %s', (_name, input, metadata, subtitle) => {
    expect(questionSubtitle(input, metadata)).toBe(subtitle);
  });

  it('names each question and joins its answers', () => {
    const input = { questions: ['作为文本的问题', { question: '对象里的问题' }, { header: '没有问题文本' }, { question: '未答' }] };
    expect(answeredQuestions(input, { answers: [['a', 'b'], '单个', 3, []] })).toEqual([
      { question: '作为文本的问题', answer: 'a, b' },
      { question: '对象里的问题', answer: '单个' },
      { question: '问题 3', answer: '3' },
      { question: '未答', answer: '未回答' },
    ]);
  });
});
