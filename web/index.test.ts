// Checks of the built page itself: the static boot shell and the about-mode
// script that must run before any module.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const builtPage = readFileSync(resolve(import.meta.dirname, 'dist/index.html'), 'utf8');

function parse(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

const page = parse(builtPage);
const scripts = [...page.querySelectorAll('script')];
const inlineScript = scripts.find((s) => !s.hasAttribute('src'))?.textContent ?? '';

describe('built index.html', () => {
  it('runs the inline about-mode script before any other script', () => {
    expect(inlineScript).toContain('__CORVANE_ENTRY__');
    expect(scripts[0]?.hasAttribute('src')).toBe(false);
    expect(scripts[0]?.getAttribute('type')).toBeNull();
    const modules = scripts.filter((s) => s.getAttribute('type') === 'module');
    expect(modules.length).toBeGreaterThan(0);
    for (const m of modules) expect(m.getAttribute('src')).toMatch(/^\/assets\//);
  });

  it('announces the UI library as a module preload and addresses assets absolutely', () => {
    const preloads = [...page.querySelectorAll('link[rel="modulepreload"]')].map((l) => l.getAttribute('href'));
    expect(preloads.some((href) => /^\/assets\/ui-[\w-]+\.js$/.test(href ?? ''))).toBe(true);
    const icon = page.querySelector('link[rel="icon"]');
    expect(icon?.getAttribute('href')).toBe('/logo.svg');
    expect(icon?.getAttribute('type')).toBe('image/svg+xml');
    for (const el of page.querySelectorAll('[src], link[href]')) {
      expect(el.getAttribute('src') ?? el.getAttribute('href')).toMatch(/^\//);
    }
  });

  it('shows the boot shell with its texts inside #app', () => {
    const root = page.querySelector('#app');
    expect(page.documentElement.getAttribute('lang')).toBe('en');
    expect(page.title).toBe('Tarnwick');
    expect(root?.querySelector('.boot-mark')?.textContent).toBe('Tarnwick');
    expect(root?.querySelector('.boot-title')?.textContent).toBe('正在启动应用');
    expect(root?.querySelector('.boot-subtitle')?.textContent).toBe('正在准备启动界面');
    expect(root?.querySelector('.boot-description')?.textContent).toBe('窗口已创建，正在等待前端接管并加载初始化流程。');
  });
});

describe('about-mode script', () => {
  interface Case {
    name: string;
    hash: string;
    entry?: string;
    throwingLocation?: boolean;
    about: boolean;
  }
  const cases: Case[] = [
    { name: 'hash #/about', hash: '#/about', about: true },
    { name: 'hash #/about with a query', hash: '#/about?from=tray', about: true },
    { name: 'window entry "about"', hash: '', entry: 'about', about: true },
    { name: 'neither', hash: '#/home', about: false },
    { name: 'another entry value', hash: '#/', entry: 'main', about: false },
    { name: 'a hash that only contains about', hash: '#/settings/about', about: false },
    { name: 'a throwing location', hash: '', throwingLocation: true, about: false },
  ];

  it.each(cases)('$name', ({ hash, entry, throwingLocation, about }) => {
    const doc = parse('<!doctype html><html><head></head><body></body></html>');
    const location = { hash };
    const win: Record<string, unknown> = { __CORVANE_ENTRY__: entry };
    Object.defineProperty(win, 'location', {
      get() {
        if (throwingLocation) throw new Error('location is not available');
        return location;
      },
    });

    const run = new Function('window', 'document', inlineScript) as (w: unknown, d: Document) => void;
    expect(() => run(win, doc)).not.toThrow();
    expect(doc.documentElement.getAttribute('data-entry')).toBe(about ? 'about' : null);
  });
});
