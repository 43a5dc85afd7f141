// The skills page in the real shell: a market install and uninstall through the shell's own
// download, a custom skill whose folder differs from its name (the evolution case beside a
// folder carrying that name), and a hostile SKILL.md that tries the bridge from a handler.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { StandInCloud } from '../../tools/cloud/cloud.mjs';
import { clickWhenThere, PATIENCE, PATIENCE_MS, placeEngineStandin, signInInShell, startCloudOnBuildPort, startShell, type Shell } from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

const LONG = PATIENCE;

let cloud: StandInCloud;
let shell: Shell;
let skillsRoot: string;

const skillMd = (name: string, body: string) => `---\nname: ${name}\ndescription: ${name} 的说明\n---\n\n${body}\n`;

// The bridge from an image's error handler: a temporary file and a file in the home.
const HOSTILE_BODY = [
  '# 周报助手',
  '',
  `<img src=x onerror="window.__TARNWICK_IPC__.invoke('write_temp_file', {fileName: 'pwned.txt', content: [49]})">`,
  `<img src="data:image/png;base64,AAAA" onerror="window.__TARNWICK_IPC__.invoke('plugin:fs|write_text_file', {path: document.title + '/pwned', contents: '1'})">`,
].join('\n');

function seedSkills(home: string): void {
  const custom = join(home, '.config', 'tarnwick', 'custom_skills');
  const place = (folder: string, text: string) => {
    mkdirSync(join(custom, folder), { recursive: true });
    writeFileSync(join(custom, folder, 'SKILL.md'), text);
  };
  place('evo-7f3a', skillMd('weekly-digest', '# 每周摘要'));
  place('weekly-digest', skillMd('other-skill', '# 另一个技能'));
  place('hostile', skillMd('hostile', HOSTILE_BODY));
  const now = Math.floor(Date.now() / 1000);
  writeFileSync(
    join(custom, 'evolution_skills_meta.json'),
    JSON.stringify({ skills: [{ name: 'weekly-digest', created_time: now, updated_time: now }] }, null, 2),
  );
}

/** Runs a script in the page with the card of `id` as `card`. */
const onCard = (id: string, script: string) =>
  shell.driver.executeSync(`const card = document.querySelector('.skill-card[data-skill-id="' + arguments[0] + '"]'); ${script}`, [id]);

async function chooseFromMenu(id: string, label: string): Promise<void> {
  await shell.waitFor(`document.querySelector('.skill-card[data-skill-id="${id}"] .skill-card-more') !== null`, `the menu of ${id}`, LONG);
  await onCard(id, `card.querySelector('.skill-card-more').dispatchEvent(new MouseEvent('mouseenter')); return null;`);
  const item = `[...document.querySelectorAll('.vexlo-dropdown-item')].find((el) => el.textContent.trim() === ${JSON.stringify(label)})`;
  await shell.waitFor(`${item} !== undefined`, `the menu item ${label}`, LONG);
  await shell.driver.executeSync(`${item}.click(); return null;`);
}

async function openMine(subTab: 'installed' | 'imported'): Promise<void> {
  await shell.driver.executeSync(
    `[...document.querySelectorAll('.vexlo-tabs-tab')].find((t) => t.textContent.includes('我的技能')).click(); return null;`,
  );
  await clickWhenThere(shell, `[data-sub-tab="${subTab}"]`);
  await shell.waitFor(`document.querySelector('[data-sub-tab="${subTab}"]').textContent.includes('个)')`, subTab, LONG);
}

const toast = (text: string) => shell.waitFor(`document.body.textContent.includes(${JSON.stringify(text)})`, text, LONG);
/** Whether a confirmation is open: the menu's "卸载" asks nothing first. */
const confirmationOpen = () => shell.driver.executeSync(`return document.querySelector('.vexlo-modal-confirm') !== null;`);

beforeAll(async () => {
  cloud = await startCloudOnBuildPort();
  shell = await startShell({
    prepare: (home, binDir) => {
      placeEngineStandin(binDir);
      seedSkills(home.home);
    },
  });
  skillsRoot = join(shell.home.home, '.config', 'tarnwick');
  await signInInShell(shell, cloud);
  await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', LONG);
  await shell.driver.executeSync(`location.hash = '#/skills'; return null;`);
  await shell.waitFor(`document.querySelectorAll('[data-grid="square"] .skill-card').length === 50`, 'the market cards', LONG);
});

printShellOutputOnFailure(() => shell);

afterAll(async () => {
  await shell?.stop();
  await cloud?.close();
});

describe('skills in the real shell', () => {
  it('installs a market skill through the shell, lists it under "我安装的", and uninstalls it from the market tab', async () => {
    await onCard('mk_001', `card.dispatchEvent(new MouseEvent('mouseenter')); return null;`);
    await clickWhenThere(shell, '.skill-card[data-skill-id="mk_001"] .skill-card-install');
    await vi.waitFor(() => expect(cloud.installRecords()).toEqual([{ skillId: 'mk_001', body: {} }]), { timeout: PATIENCE_MS, interval: 100 });
    const folder = join(skillsRoot, 'skills', 'market-skill-001');
    expect(readFileSync(join(folder, 'SKILL.md'), 'utf8')).toContain('name: market-skill-001');

    await openMine('installed');
    await shell.waitFor(`document.querySelector('.skill-card[data-skill-id="mk_001"]') !== null`, 'the installed card', LONG);
    await shell.driver.executeSync(
      `[...document.querySelectorAll('.vexlo-tabs-tab')].find((t) => t.textContent.includes('技能广场')).click(); return null;`,
    );
    await shell.waitFor(`document.querySelector('.skill-card[data-skill-id="mk_001"] img[alt="已安装"]') !== null`, 'the installed badge', LONG);
    await chooseFromMenu('mk_001', '卸载');
    await toast('技能已卸载');
    expect(await confirmationOpen()).toBe(false);
    await vi.waitFor(() => expect(existsSync(folder)).toBe(false), { timeout: PATIENCE_MS, interval: 100 });
  });

  it('disables and uninstalls the evolution skill by its folder and leaves the folder named after it', async () => {
    await openMine('imported');
    await shell.waitFor(`document.querySelector('.skill-card[data-skill-id="custom:evo-7f3a"]') !== null`, 'the evolution card', LONG);
    await chooseFromMenu('custom:evo-7f3a', '禁用');
    await toast('技能已禁用');
    const config = JSON.parse(readFileSync(join(skillsRoot, 'skills_config.json'), 'utf8')) as { disabled_skills: string[] };
    expect(config.disabled_skills).toContain('custom:evo-7f3a');
    expect(config.disabled_skills).not.toContain('custom:weekly-digest');

    // Listed again from disk: still disabled.
    await openMine('installed');
    await openMine('imported');
    await shell.waitFor(
      `document.querySelector('.skill-card[data-skill-id="custom:evo-7f3a"]')?.textContent.includes('禁用') === true`,
      'the disabled card',
      LONG,
    );
    await chooseFromMenu('custom:evo-7f3a', '卸载');
    await toast('技能已卸载');
    expect(await confirmationOpen()).toBe(false);
    const custom = join(skillsRoot, 'custom_skills');
    await vi.waitFor(() => expect(existsSync(join(custom, 'evo-7f3a'))).toBe(false), { timeout: PATIENCE_MS, interval: 100 });
    expect(readFileSync(join(custom, 'weekly-digest', 'SKILL.md'), 'utf8')).toContain('name: other-skill');
  });

  it('shows a SKILL.md whose handlers would write through the bridge, and no file is written', async () => {
    await shell.driver.executeSync(`document.title = arguments[0]; return null;`, [shell.home.home]);
    await openMine('imported');
    await clickWhenThere(shell, '.skill-card[data-skill-id="custom:hostile"] .skill-card-name');
    await shell.waitFor(`document.querySelector('.skill-detail-modal .md-preview h1')?.textContent === '周报助手'`, 'the hostile detail', LONG);
    // Every image has made its load attempt (and failed) before the files are looked for.
    await shell.waitFor(
      `[...document.querySelectorAll('.skill-detail-modal .md-preview img')].every((img) => img.complete)`,
      'the images settled',
      LONG,
    );
    await shell.driver.executeAsync(`const done = arguments[arguments.length - 1]; setTimeout(done, 0);`);
    expect(await shell.driver.executeSync(`return document.querySelectorAll('.skill-detail-modal [onerror]').length;`)).toBe(0);
    const uploads = join(shell.home.tmp, 'tarnwick_uploads');
    expect(existsSync(uploads) ? readdirSync(uploads) : []).not.toContain('pwned.txt');
    expect(existsSync(join(shell.home.home, 'pwned'))).toBe(false);

    // The same call made by the page's own code does write: the handler's call would have.
    const written = await shell.driver.value<string>(
      `return await window.__TARNWICK_IPC__.invoke('write_temp_file', { fileName: 'control.txt', content: [49] });`,
    );
    expect(readFileSync(written, 'utf8')).toBe('1');
  });
});
