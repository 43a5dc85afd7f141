import { read, utils, write } from '@e965/xlsx';
import { describe, expect, it } from 'vitest';
import { highlightFile } from './codeView';
import { csvTable, FIRST_BATCH, lastRecordEnd, PIECE, readCsv } from './csvRows';
import { detectFileKind, imageMediaType } from './fileKind';
import { acceptPreviewMessage, injectPreviewScript } from './htmlPreviewScript';
import { workbookSheets } from './workbookRows';

describe('file kind by name', () => {
  it.each([
    // The three names first, before any extension.
    ['Dockerfile', 'code', 'Dockerfile', 'dockerfile'],
    ['Dockerfile.dev', 'code', 'Dockerfile', 'dockerfile'],
    ['app.dockerfile', 'code', 'Dockerfile 文件', 'dockerfile'],
    ['makefile.inc', 'code', 'Makefile', 'makefile'],
    ['LICENSE', 'text', '文本文件', undefined],
    ['README', 'text', '文本文件', undefined],
    ['ChangeLog', 'text', '文本文件', undefined],
    // The code table comes before Markdown, text and pictures.
    ['data.json', 'code', 'JSON 文件', 'json'],
    ['a.YML', 'code', 'YAML 文件', 'yaml'],
    ['pyproject.toml', 'code', 'TOML 文件', 'toml'],
    ['.env', 'code', 'Shell 文件', 'bash'],
    ['App.vue', 'code', 'Vue 文件', 'vue'],
    ['theme.sass', 'code', 'Sass 文件', 'sass'],
    ['Program.cs', 'code', 'C# 文件', 'csharp'],
    ['main.cc', 'code', 'C++ 文件', 'cpp'],
    ['run.cmd', 'code', 'Batch 文件', 'bat'],
    ['setup.ps1', 'code', 'PowerShell 文件', 'powershell'],
    ['go.sum', 'code', 'Go 文件', 'go'],
    ['build.gradle', 'code', 'GRADLE 文件', 'gradle'],
    ['pom.maven', 'code', 'XML 文件', 'xml'],
    ['notes.conf', 'code', 'NGINX 文件', 'nginx'],
    ['server.log', 'code', 'PLAINTEXT 文件', 'plaintext'],
    ['README.md', 'markdown', 'Markdown 文档', undefined],
    ['index.HTM', 'html', 'HTML 文件', undefined],
    ['notes.txt', 'text', '文本文件', undefined],
    ['logo.svg', 'image', '图片文件', undefined],
    ['table.csv', 'csv', 'CSV 文件', undefined],
    ['old.xls', 'excel', 'Excel 文件', undefined],
    ['letter.docx', 'word', 'Word 文档', undefined],
    ['three.pdf', 'pdf', 'PDF 文档', undefined],
    ['report.doc', 'unsupported', 'DOC 文件', undefined],
    ['archive.tar.gz', 'unsupported', 'GZ 文件', undefined],
    ['Procfile', 'unsupported', 'FILE 文件', undefined],
  ])('%s is %s labelled "%s"', (name, kind, label, language) => {
    expect(detectFileKind(name)).toEqual(language === undefined ? { kind, label } : { kind, label, language });
  });

  it('gives each picture the media type it needs to show', () => {
    expect(['a.svg', 'a.PNG', 'a.jpg', 'a.webp'].map(imageMediaType)).toEqual(['image/svg+xml', 'image/png', 'image/jpeg', 'image/webp']);
  });
});

describe('code highlighting', () => {
  it('highlights languages the highlighter lacks with the closest grammar, and unknown ones as escaped text', () => {
    expect(highlightFile('<template><b>x</b></template>', 'vue')).toContain('hljs-tag');
    expect(highlightFile('$c: red;\n.a { color: $c; }', 'sass')).toContain('hljs-variable');
    expect(highlightFile('FROM debian:12', 'dockerfile')).toContain('hljs-keyword');
    expect(highlightFile('<script>alert(1)</script>', 'nolanguage')).toBe('&lt;script&gt;alert(1)&lt;/script&gt;');
  });
});

describe('injected page script', () => {
  const at = (html: string): number => injectPreviewScript(html).indexOf('<script>(function');
  it.each([
    ['<html><head><title>t</title></head><body></body></html>', '</head>'],
    ['<html><BODY class="x">hi</BODY></html>', '<BODY'],
    ['<p>just a fragment</p>', ''],
  ])('goes before %s', (html, marker) => {
    const injected = injectPreviewScript(html);
    expect(at(html)).toBe(marker ? html.indexOf(marker) : 0);
    expect(injected.replace(/<script>\(function[\s\S]*?<\/script>/, '')).toBe(html);
  });

  it('matches only "</head>" as written, and only the first one', () => {
    expect(at('<HEAD></HEAD><body>')).toBe('<HEAD></HEAD>'.length);
    expect(at('<head></head><iframe srcdoc="<head></head>">')).toBe('<head>'.length);
  });
});

describe('download messages from a previewed page', () => {
  const frame = { name: 'the preview frame' };
  const message = (payload: unknown, source: unknown = frame) => ({ source, data: { type: 'HTML_PREVIEW_DOWNLOAD', payload } });

  it.each([
    ['its own frame', message({ url: 'http://127.0.0.1:8080/a.png', filename: 'a.png' }), { url: 'http://127.0.0.1:8080/a.png', filename: 'a.png' }],
    ['a name with folders', message({ url: 'https://cdn.example.com/x', filename: '../../etc/passwd' }), { url: 'https://cdn.example.com/x', filename: 'passwd' }],
    ['a Windows-shaped name', message({ url: 'https://h/x', filename: 'C:\\Users\\u\\pic.jpg' }), { url: 'https://h/x', filename: 'pic.jpg' }],
    ['a name that is only a folder', message({ url: 'https://h/files/report.pdf', filename: 'a/..' }), { url: 'https://h/files/report.pdf', filename: 'report.pdf' }],
    ['another window', message({ url: 'http://127.0.0.1:8080/a.png', filename: 'a.png' }, { name: 'another frame' }), null],
    ['no source', message({ url: 'http://127.0.0.1:8080/a.png', filename: 'a.png' }, null), null],
    ['a javascript: address', message({ url: 'javascript:alert(1)', filename: 'a.png' }), null],
    ['a file: address', message({ url: 'file:///etc/passwd', filename: 'passwd' }), null],
    ['a relative address', message({ url: '/a.png', filename: 'a.png' }), null],
    ['another type', { source: frame, data: { type: 'OTHER', payload: { url: 'https://h/x', filename: 'x' } } }, null],
  ])('from %s', (_name, event, expected) => {
    expect(acceptPreviewMessage(event, frame)).toEqual(expected);
  });

  it('accepts nothing while no preview frame exists', () => {
    expect(acceptPreviewMessage({ source: null, data: { type: 'HTML_PREVIEW_DOWNLOAD', payload: { url: 'https://h/x', filename: 'x' } } }, null)).toBeNull();
  });
});

describe('CSV table', () => {
  it.each([
    ['名称,数量\n苹果,3\n香蕉\n', { header: ['名称', '数量'], rows: [['苹果', '3'], ['香蕉', '']] }],
    ['a,b\r\n"1,5","say ""hi"""\r\n', { header: ['a', 'b'], rows: [['1,5', 'say "hi"']] }],
    ['<b>x</b>,y\n<img src=x onerror=alert(1)>,2\n', { header: ['<b>x</b>', 'y'], rows: [['<img src=x onerror=alert(1)>', '2']] }],
    ['', { header: [], rows: [] }],
    ['only,header\n', { header: [], rows: [] }],
  ])('%j', (text, expected) => {
    expect(csvTable(text)).toEqual(expected);
  });
});

describe('CSV read in pieces', () => {
  // Records that straddle the pieces: quoted line breaks and quotes, and three-byte characters cut between pieces.
  const names = ['编号', '说明', '备注'];
  const records = Array.from({ length: 40_000 }, (_, i) => [String(i), i % 7 === 0 ? `第一行\n第"二"行 ${i}` : `商品 ${i}`, i % 5 === 0 ? '' : '备注']);
  const quoted = (value: string): string => (/[",\n]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value);
  const text = [names, ...records].map((row) => row.map(quoted).join(',')).join('\r\n');

  it.each<[string, string | Uint8Array]>([
    ['text', text],
    ['UTF-8 bytes with a byte-order mark', new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode(text)])],
  ])('gives the table of the whole from %s, the first batch first', (_name, content) => {
    expect(text.length).toBeGreaterThan(2 * PIECE);
    const seen: string[][][] = [];
    let header: string[] = [];
    readCsv(content, { header: (h) => void (header = h), rows: (batch) => void seen.push(batch) });
    expect(header).toEqual(names);
    expect(seen[0]).toHaveLength(FIRST_BATCH);
    expect(seen.flat()).toEqual(records);
  });

  it.each([
    ['a,b\n1,2\n3', 8],
    ['"x\ny",1\n"open', 8],
    ['no break', 0],
  ])('ends the whole records of %j at %i', (input, end) => {
    expect(lastRecordEnd(input)).toBe(end);
  });
});

describe('workbook sheets', () => {
  it('reads every sheet in order as rows of cells, the first row included', () => {
    const book = utils.book_new();
    utils.book_append_sheet(book, utils.aoa_to_sheet([['月份', '金额'], ['一月', 10], ['二月']]), '收入');
    utils.book_append_sheet(book, utils.aoa_to_sheet([['空表']]), '支出');
    const bytes = new Uint8Array(write(book, { type: 'array', bookType: 'xlsx' }) as ArrayBuffer);
    expect(read(bytes, { type: 'array' }).SheetNames).toEqual(['收入', '支出']);
    expect(workbookSheets(bytes)).toEqual([
      { name: '收入', rows: [['月份', '金额'], ['一月', 10], ['二月', '']] },
      { name: '支出', rows: [['空表']] },
    ]);
  });

  it('reads the older binary format too', () => {
    const book = utils.book_new();
    utils.book_append_sheet(book, utils.aoa_to_sheet([['a', 1]]), 'Sheet1');
    const bytes = new Uint8Array(write(book, { type: 'array', bookType: 'biff8' }) as ArrayBuffer);
    expect(workbookSheets(bytes)).toEqual([{ name: 'Sheet1', rows: [['a', 1]] }]);
  });
});
