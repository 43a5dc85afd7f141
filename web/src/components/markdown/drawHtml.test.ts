import { describe, expect, it } from 'vitest';
import { drawHtml } from './drawHtml';

describe('drawing rendered HTML', () => {
  it('keeps the unchanged leading blocks and replaces everything from the first change on', () => {
    const element = document.createElement('div');
    drawHtml(element, '<h1>标题</h1>\n<p>第一段</p>\n<p>第二');
    const [heading, , first] = Array.from(element.childNodes);
    drawHtml(element, '<h1>标题</h1>\n<p>第一段</p>\n<p>第二段</p>\n<ul><li>一</li></ul>');
    expect(element.innerHTML).toBe('<h1>标题</h1>\n<p>第一段</p>\n<p>第二段</p>\n<ul><li>一</li></ul>');
    expect(element.childNodes[0]).toBe(heading);
    expect(element.childNodes[2]).toBe(first);
    drawHtml(element, '<h2>别的</h2>');
    expect(element.innerHTML).toBe('<h2>别的</h2>');
  });
});
