import { describe, expect, it } from 'vitest';
import { buildMessageBody } from './messageBody';

describe('message body', () => {
  it.each<[string, Parameters<typeof buildMessageBody>[1], unknown[]]>([
    ['without attachments: the text exactly as typed', [], []],
    [
      'one synthetic part per attachment, in order, with its description',
      [
        { path: '/w/报告 1.docx', mime: 'application/msword', fileInfo: { name: '报告 1.docx' } },
        { path: '/w/data.bin' },
      ],
      [
        { type: 'text', text: '文件路径：/w/报告 1.docx', synthetic: true, _fileMeta: { originalPath: '/w/报告 1.docx', filename: '报告 1.docx', mime: 'application/msword' } },
        { type: 'text', text: '文件路径：/w/data.bin', synthetic: true, _fileMeta: { originalPath: '/w/data.bin', filename: 'data.bin', mime: 'application/octet-stream' } },
      ],
    ],
  ])('%s', (_name, attachments, extra) => {
    expect(buildMessageBody('  整理一下\n', attachments)).toEqual({ parts: [{ type: 'text', text: '  整理一下\n' }, ...extra] });
  });
});
