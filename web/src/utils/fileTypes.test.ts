import { describe, expect, it } from 'vitest';
import { formatFileSize, getFileExtension, getFileIcon, getMimeType } from './fileTypes';
import { leadingGate } from './leadingGate';
import { MIME_TYPES } from './mimeTable';

describe('file types by name', () => {
  it.each<[string, string, string, string]>([
    // name, MIME type, icon, extension text
    ['报告.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'word', 'docx'],
    ['README.MD', 'text/markdown', 'markdown', 'md'],
    ['photo.PNG', 'image/png', 'image', 'png'],
    ['clip.mp4', 'video/mp4', 'html', 'mp4'],
    ['data.jsonl', 'application/octet-stream', 'text', 'jsonl'],
    ['表格.et', 'application/kset', 'sheet', 'et'],
    ['文档.wps', 'application/kswps', 'wps', 'wps'],
    ['演示.dps', 'application/ksdps', 'html', 'dps'],
    ['发票.ofd', 'application/ofd', 'ofd', 'ofd'],
    ['voice.wav', 'audio/wav', 'audio', 'wav'],
    ['archive.tar.gz', 'application/gzip', 'html', 'gz'],
    ['Makefile', 'application/octet-stream', 'html', ''],
    ['odd.constructor', 'application/octet-stream', 'html', 'constructor'],
  ])('%s: %s, %s icon, "%s"', (name, mime, icon, extension) => {
    expect([getMimeType(name), getFileIcon(name), getFileExtension(name)]).toEqual([mime, icon, extension]);
  });

  it('knows a few hundred common extensions, each a registered-looking type', () => {
    const entries = Object.entries(MIME_TYPES);
    expect(entries.length).toBeGreaterThan(300);
    for (const [extension, type] of entries) {
      expect(extension).toMatch(/^[a-z0-9]+$/);
      expect(type).toMatch(/^[a-z]+\/[\w.+-]+$/);
    }
  });

  it.each<[number, string]>([
    [0, '0.00KB'],
    [1536, '1.50KB'],
    [1_048_576, '1024.00KB'],
    [1_048_577, '1.00MB'],
    [10_485_760, '10.00MB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});

describe('leading-edge gate', () => {
  it('lets the first call of a burst through and none after it until 500 ms of quiet', () => {
    let now = 0;
    const gate = leadingGate(500, () => now);
    const passed: number[] = [];
    for (const at of [0, 100, 450, 900, 1300, 1799, 2300, 2301]) {
      now = at;
      if (gate()) passed.push(at);
    }
    // 900 lies 450 after 450, 1300 400 after 900: still one burst. 2300 ends a 501 ms quiet.
    expect(passed).toEqual([0, 2300]);
  });
});
