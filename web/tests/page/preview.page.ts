// The Markdown view and its sanitiser in Debian's chromium: hostile input runs
// nothing and keeps the page where it is; ordinary Markdown renders in full.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchPreview, type PreviewHarness, type PreviewPage } from './harness/preview';

declare const window: Window & { __preview: PreviewHarness; __pwned?: unknown };

let p: PreviewPage;
beforeAll(async () => {
  p = await launchPreview();
});
afterAll(() => p?.close());

const render = (text: string, theme = 'github'): Promise<string> =>
  p.page.evaluate(([t, th]) => window.__preview.render(t, th), [text, theme] as const);

describe('sanitiser', () => {
  const hostile: Array<[string, string]> = [
    ['a script element', '<script>window.__pwned = "script"</script>'],
    ['an image error handler', '<img src=x onerror="window.__pwned = \'img\'">'],
    ['an svg load handler', '<svg onload="window.__pwned = \'svg\'"><circle r="5"/></svg>'],
    ['a frame with its own document', '<iframe srcdoc="<script>parent.__pwned = 1</script>"></iframe>'],
    ['a javascript: link in Markdown', '[点我](javascript:window.__pwned=1)'],
    ['a javascript: link in HTML', '<a href="javascript:window.__pwned=1">点我</a>'],
    ['a data:text/html link', '<a href="data:text/html,<script>alert(1)</script>">点我</a>'],
    ['a style element that would hide the page', '<style>body { display: none !important }</style>正文'],
    ['a form with an input', '<form action="https://example.com/steal"><input name="q" value="x"><button>提交</button></form>'],
    ['a KaTeX link with a javascript: target', '$\\href{javascript:window.__pwned=1}{点我}$'],
    ['an svg link with a javascript: target', '<svg><a xlink:href="javascript:window.__pwned=1"><text y="20">点我</text></a></svg>'],
  ];

  it.each(hostile)('%s runs nothing and leaves nothing live', async (_name, text) => {
    const url = p.page.url();
    const html = await render(text);
    expect(html).not.toMatch(/<(script|style|iframe|form|input|button)\b/i);
    expect(html).not.toMatch(/\son\w+=/i);
    expect(html).not.toMatch(/(href|src)="\s*(javascript|data:text)/i);
    // Give handlers their chance: every link clicked, every image settled, and then probes of the
    // page's own, made after them, seen to run: an image's error handler and a frame's script.
    await p.page.evaluate(async () => {
      for (const link of document.querySelectorAll('#preview a')) link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
      await Promise.all([...document.images].map((img) => img.decode().catch(() => undefined)));
      const probes = document.createElement('div');
      const image = new Promise((ran) => {
        const probe = document.createElement('img');
        probe.onerror = ran;
        probe.src = 'data:image/png;base64,AAAA';
        probes.append(probe);
      });
      const frame = new Promise((ran) => {
        window.addEventListener('message', function heard(event) {
          if (event.data !== 'frame probe ran') return;
          window.removeEventListener('message', heard);
          ran(null);
        });
        const probe = document.createElement('iframe');
        probe.srcdoc = "<script>parent.postMessage('frame probe ran', '*')</script>";
        probes.append(probe);
      });
      document.body.append(probes);
      await Promise.all([image, frame]);
      probes.remove();
    });
    expect(await p.page.evaluate(() => window.__pwned)).toBeUndefined();
    expect(await p.page.evaluate(() => getComputedStyle(document.body).display)).not.toBe('none');
    expect(p.page.url()).toBe(url);
    expect(p.backend.state.opened).toEqual([]);
  });

  it('keeps web links, and opens them in the system browser with the page staying where it is', async () => {
    const url = p.page.url();
    await render('[文档](https://example.com/doc?a=1) 和 <a href="mailto:me@example.com">邮件</a> 和 ![图](data:image/png;base64,iVBORw0KGgo=)');
    await p.page.click('#preview a[href^="https"]');
    await expect.poll(() => p.backend.state.opened).toEqual(['https://example.com/doc?a=1']);
    expect(p.page.url()).toBe(url);
    expect(await p.page.$eval('#preview img', (img) => img.getAttribute('src'))).toBe('data:image/png;base64,iVBORw0KGgo=');
    p.backend.state.opened.length = 0;
  });
});

describe('rendering', () => {
  it('draws headings, a table with a line break, numbered code blocks and both kinds of math', async () => {
    const html = await render(
      [
        '# 标题',
        '',
        '| 列 | 说明 |',
        '|---|---|',
        '| a | 第一行<br>第二行 |',
        '',
        '```ts',
        'const a: number = 1;',
        'console.log(a);',
        '```',
        '',
        '行内 $x^2$ 公式',
        '',
        '$$',
        '\\frac{1}{2}',
        '$$',
      ].join('\n'),
    );
    expect(html).toContain('<h1>标题</h1>');
    expect(await p.page.$$eval('#preview td br', (list) => list.length)).toBe(1);
    expect(await p.page.$$eval('#preview .md-code-lines > span', (list) => list.length)).toBe(2);
    expect(await p.page.$$eval('#preview .md-code .hljs-keyword', (list) => list.length)).toBeGreaterThan(0);
    expect(await p.page.$$eval('#preview .katex', (list) => list.length)).toBe(2);
    expect(await p.page.$$eval('#preview .katex-display', (list) => list.length)).toBe(1);
  });

  it('copies a block\'s plain code through the clipboard and says so, after a re-render too', async () => {
    await render('```python\nprint("你好")\n```');
    await render('```python\nprint("你好")\nprint(2)\n```\n\n更多');
    await p.page.click('#preview .md-code-copy');
    await expect.poll(() => p.backend.state.clipboard.text).toBe('print("你好")\nprint(2)\n');
    await p.page.waitForSelector('.vexlo-message-content');
    expect(await p.page.textContent('.vexlo-message-content')).toBe('复制成功');
  });

  it('highlights with the second highlighter for "vuepress", and falls back to "github" for other themes', async () => {
    await render('```js\nconst x = 1;\n```', 'vuepress');
    expect(await p.page.$$eval('#preview .token.keyword', (list) => list.length)).toBeGreaterThan(0);
    await render('```js\nlet y = 2;\n```', 'no-such-theme');
    expect(await p.page.$$eval('#preview .hljs-keyword', (list) => list.length)).toBeGreaterThan(0);
  });
});

describe('streamed text', () => {
  // Texts whose later lines change how earlier ones read.
  const texts: Array<[string, string]> = [
    ['a tight list that turns loose', '- 第一点\n- 第二点\n\n- 第三点，带 `代码`\n\n  续行\n\n正文'],
    ['an ordered list after a paragraph', '步骤：\n\n1. 打开\n2. 保存\n10. 关闭\n\n完成。'],
    ['a fenced block left open, then closed', '说明\n\n```ts\nconst a = 1;\n\nconst b = 2;\n```\n\n之后'],
    ['a table that grows rows', '| 列 | 说明 |\n|---|---|\n| a | 第一行<br>第二行 |\n| b | **粗** |\n\n表后'],
    ['formulae inline and as blocks, one spanning a blank line', '能量 $E = mc^2$。\n\n$$\n\\int_0^1 x\n\n\\, dx\n$$\n\n面积 $$A = \\pi r^2$$ 完'],
    ['references defined after their use', '见 [文档][doc] 和 [另一个]。\n\n中间一段\n\n[doc]: https://example.com/doc\n[另一个]: https://example.com/b'],
    ['setext headings, a lazy quote and indented code', '标题文字\n第二行\n---\n\n正文\n===\n\n> 引用\n继续\n\n    缩进代码\n\n    更多'],
    ['raw HTML spanning blocks', '<div>\n\n段落 <b>粗\n\n下一段</b>\n\n</div>\n\n尾'],
  ];

  it.each(texts)('%s: every prefix renders and draws as the whole text does', async (_name, text) => {
    expect(await p.page.evaluate((t) => window.__preview.streamMismatches(t), text)).toEqual([]);
  });

  it('lays a streamed text out as the same text drawn whole, also when streamed while hidden: the settled blocks keep their spacing', async () => {
    // Loose and nested lists whose last items end in blocks with margins, between other blocks.
    const text = [
      '## 标题',
      '',
      '- 第一点',
      '',
      '  第一点的续段',
      '',
      '- 第二点',
      '',
      '  ```ts',
      '  const a = 1;',
      '  ```',
      '',
      '正文一段，之后是有序列表。',
      '',
      '1. 第一步',
      '   - 子项一',
      '   - 子项二',
      '',
      '     子项二的续段',
      '',
      '> 引用',
      '',
      '| 列 | 说明 |',
      '|---|---|',
      '| a | b |',
      '',
      '$$',
      'x^2',
      '$$',
      '',
      '末段',
    ].join('\n');
    for (const hiddenWhileStreaming of [false, true]) {
      const { whole, streamed } = await p.page.evaluate(([t, hidden]) => window.__preview.streamedLayout(t, hidden), [text, hiddenWhileStreaming] as const);
      expect(whole.length).toBeGreaterThan(5);
      expect(streamed, hiddenWhileStreaming ? 'streamed while hidden' : 'streamed on screen').toEqual(whole);
    }
  });

  it('reads a settled block once and keeps its nodes; only a changed block is parsed and drawn again', async () => {
    const start = '# 标题\n\n第一段 **粗** $x^2$\n\n```py\nprint(1)\n```\n\n第二';
    const edited = start.replace('第一段', '首段');
    const steps = await p.page.evaluate((texts) => window.__preview.renderSteps(texts), [start, `${start}段继续`, edited, `${edited}\n\n- 一\n\n尾`, `${edited}\n\n- 一\n\n尾巴`]);
    expect(steps).toEqual([
      { structure: [start], parsed: ['标题', '第一段 **粗** $x^2$', '第二'], keptChildren: 0 },
      // The changed block is patched into the one drawn in its place, which keeps its node.
      { structure: ['第二段继续'], parsed: ['第二段继续'], keptChildren: 4 },
      // A change in the middle: the structure is read again from there; the changed
      // paragraph keeps its node, and so does the last one, drawn from the same HTML as before.
      { structure: [edited.slice(edited.indexOf('首段'))], parsed: ['首段 **粗** $x^2$', '第二'], keptChildren: 4 },
      // The last block, now followed by more, is read again with what follows it.
      { structure: ['第二\n\n- 一\n\n尾'], parsed: ['第二', '一', '尾'], keptChildren: 4 },
      // A list goes on across blank lines until a line that ends it is written whole.
      { structure: ['- 一\n\n尾巴'], parsed: ['尾巴'], keptChildren: 6 },
    ]);
  });

  it('draws every block that scrolls into view before the frame is painted, when a long answer is scrolled up fast', async () => {
    // About 30,000 characters of headings, paragraphs and code, as a long answer streams in.
    const section = (n: number): string =>
      [
        `## 第 ${n} 节 \`步骤\``,
        `这一节说明**第 ${n} 步**怎么做：${'先读配置，再检查目录，最后写入结果。'.repeat(6)}`,
        `\`\`\`ts\nconst step${n} = load('${n}');\nif (!step${n}.ok) throw new Error('第 ${n} 步失败');\nsave(step${n});\n\`\`\``,
        `- 要点一：**保持**原样\n- 要点二：\`记录\`变化`,
      ].join('\n\n');
    const text = Array.from({ length: 110 }, (_, n) => section(n + 1)).join('\n\n');
    expect(text.length).toBeGreaterThan(28_000);
    // A fast scroll: a whole view's height per frame, and two.
    for (const [height, step] of [
      [600, 600],
      [600, 1200],
    ] as const) {
      const { blank, frames } = await p.page.evaluate(([t, h, s]) => window.__preview.fastScroll(t, h, s), [text, height, step] as const);
      expect(frames, `${step} px a frame`).toBeGreaterThan(10);
      expect(blank, `${step} px a frame`).toEqual([]);
    }
  });

  it('patches the open block into the one drawn before it: its nodes kept while alike, its text grown at its end', async () => {
    const start = '# 标题\n\n第一';
    const grown = ['第一段 **粗', '第一段 **粗** 体', '第一段 **粗** 体和 `代码` [链接](https://example.com/a) $x^2$', '## 第一段'];
    const steps = await p.page.evaluate((texts) => window.__preview.patchSteps(texts), [start, ...grown.map((end) => `# 标题\n\n${end}`)]);
    expect(steps).toEqual([
      { sameBlock: true, sameText: true, text: '第一段 **粗' },
      // Closed, the emphasis is an element of its own after the text before it.
      { sameBlock: true, sameText: true, text: '第一段 ' },
      { sameBlock: true, sameText: true, text: '第一段 ' },
      // A paragraph turned heading is drawn anew.
      { sameBlock: false, sameText: false, text: '第一段 ' },
    ]);
  });
});

