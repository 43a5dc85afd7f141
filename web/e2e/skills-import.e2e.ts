// Importing and sharing skills in the real shell: a zip and a folder chosen in the real GTK
// choosers (typed in with xdotool), checked by the stand-in cloud's scan before the shell
// imports them (a folder as the archive the shell packs), the engine's skills reload from the
// web view itself, and the quick share of the imported skill whose package the shell packs.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { zipOf, type StandInCloud } from '../../tools/cloud/cloud.mjs';
import { chooseInGtkDialog, clickWhenThere, engineRequestsAt, PATIENCE, PATIENCE_MS, placeEngineStandin, setFieldText, signInInShell, startCloudOnBuildPort, startShell, type Shell } from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

const LONG = PATIENCE;

let cloud: StandInCloud;
let shell: Shell;
let skillsRoot: string;
let engineUrl: string;

const skillMd = (name: string) => `---\nname: ${name}\ndescription: ${name} 的说明\n---\n\n# ${name}\n`;
const sha256 = (bytes: Uint8Array) => createHash('sha256').update(bytes).digest('hex');
const refreshes = async () =>
  (await engineRequestsAt(engineUrl)).filter((r) => r.method === 'POST' && r.path === '/skill/refresh');
const toast = (text: string) => shell.waitFor(`[...document.querySelectorAll('.vexlo-message-notice')].some((n) => n.textContent.includes(${JSON.stringify(text)}))`, text, LONG);

/** The names inside a zip, as `unzip` lists them. */
function zipNames(bytes: Uint8Array, scratch: string): string[] {
  const path = join(scratch, `listed-${Date.now()}.zip`);
  writeFileSync(path, bytes);
  return execFileSync('unzip', ['-Z1', path], { encoding: 'utf8' }).trim().split('\n').sort();
}

async function openImport(): Promise<void> {
  await shell.driver.executeSync(`[...document.querySelectorAll('.vexlo-tabs-tab')].find((t) => t.textContent.includes('我的技能')).click(); return null;`);
  await clickWhenThere(shell, '[data-sub-tab="imported"]');
  await clickWhenThere(shell, '.skills-import-button');
  await shell.waitFor(`document.querySelector('.skill-add-modal') !== null`, 'the import dialog', LONG);
}

const chooseMethod = (label: string) =>
  shell.driver.executeSync(`[...document.querySelectorAll('.skill-add-modal .skill-add-methods label')].find((l) => l.textContent.includes(arguments[0])).click(); return null;`, [label]);

beforeAll(async () => {
  cloud = await startCloudOnBuildPort();
  shell = await startShell({ prepare: (_home, binDir) => placeEngineStandin(binDir) });
  skillsRoot = join(shell.home.home, '.config', 'tarnwick');
  await signInInShell(shell, cloud);
  await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', LONG);
  await shell.driver.executeSync(`location.hash = '#/skills'; return null;`);
  await shell.waitFor(`document.querySelectorAll('[data-grid="square"] .skill-card').length > 0`, 'the market cards', LONG);
  engineUrl = await shell.driver.value<string>(`return await window.__TARNWICK_IPC__.invoke('get_server_url', {});`);
});

printShellOutputOnFailure(() => shell);

afterAll(async () => {
  await shell?.stop();
  await cloud?.close();
});

describe('importing and sharing skills in the real shell', () => {
  it('imports a zip chosen in the GTK chooser after the scan, and the engine reloads once from the web view', async () => {
    const bytes = zipOf({ 'zip-digest/SKILL.md': skillMd('zip-digest'), 'zip-digest/scripts/run.py': 'print("周报")\n' });
    const zipPath = join(shell.home.documents, 'zip-digest.zip');
    writeFileSync(zipPath, bytes);
    const before = (await refreshes()).length;

    await openImport();
    await chooseMethod('附件上传');
    await clickWhenThere(shell, '.skill-add-modal .skill-add-upload');
    await chooseInGtkDialog(zipPath, { pid: shell.pid, title: /^选择技能压缩包$/ });
    await shell.waitFor(`document.querySelector('.skill-add-modal .skill-add-zip-path')?.textContent === ${JSON.stringify(zipPath)}`, 'the chosen zip', LONG);
    await clickWhenThere(shell, '.skill-add-modal .skill-add-confirm');
    await toast('成功导入 1 个技能');

    expect(cloud.securityScans().map((s) => [s.fileName, s.sha256])).toEqual([['zip-digest.zip', sha256(bytes)]]);
    expect(readFileSync(join(skillsRoot, 'custom_skills', 'zip-digest', 'SKILL.md'), 'utf8')).toBe(skillMd('zip-digest'));
    expect(existsSync(join(skillsRoot, 'custom_skills', 'zip-digest', 'scripts', 'run.py'))).toBe(true);
    const meta = JSON.parse(readFileSync(join(skillsRoot, 'custom_skills', 'custom_skills_meta.json'), 'utf8')) as unknown;
    expect(JSON.stringify(meta)).toContain('"zip-digest"');
    await expect.poll(async () => (await refreshes()).length - before, { timeout: PATIENCE_MS }).toBe(1);
    const reloads = await refreshes();
    expect(reloads.at(-1)?.headers.origin).toBe('tarnwick://app');
    await shell.waitFor(`document.querySelector('.skill-card[data-skill-id="custom:zip-digest"]') !== null`, 'the imported card', LONG);
  });

  it('names a zip without skills after the file chosen, and says that another is no zip at all', async () => {
    const packages: Array<[string, Uint8Array | string, string]> = [
      ['notes.zip', zipOf({ 'notes/readme.txt': '只是笔记\n' }), '• notes.zip: 未找到有效的技能（需包含 SKILL.md）'],
      ['broken.zip', 'plain text', '• 解压失败: 解压 zip 文件失败: 解析 zip 文件失败: invalid Zip archive: no end of central directory record'],
    ];
    for (const [name, bytes, line] of packages) {
      const zipPath = join(shell.home.documents, name);
      writeFileSync(zipPath, bytes);
      await openImport();
      await chooseMethod('附件上传');
      await clickWhenThere(shell, '.skill-add-modal .skill-add-upload');
      await chooseInGtkDialog(zipPath, { pid: shell.pid, title: /^选择技能压缩包$/ });
      await shell.waitFor(`document.querySelector('.skill-add-modal .skill-add-zip-path')?.textContent === ${JSON.stringify(zipPath)}`, 'the chosen zip', LONG);
      await clickWhenThere(shell, '.skill-add-modal .skill-add-confirm');
      await toast(`导入失败：\n${line}`);
      await shell.waitFor(`document.querySelector('.skill-add-modal') === null`, 'the closed import dialog', LONG);
    }
  });

  it('imports a folder chosen in the GTK folder chooser: the scan receives the archive the shell packed', async () => {
    const folder = join(shell.home.documents, 'folder-digest');
    mkdirSync(join(folder, 'scripts'), { recursive: true });
    writeFileSync(join(folder, 'SKILL.md'), skillMd('folder-digest'));
    writeFileSync(join(folder, 'scripts', 'run.py'), 'print("月报")\n');
    const scansBefore = cloud.securityScans().length;

    await openImport();
    await chooseMethod('目录选择');
    await clickWhenThere(shell, '.skill-add-modal .skill-add-folder-pick');
    await chooseInGtkDialog(folder, { pid: shell.pid, title: /^选择包含技能的文件夹$/ });
    await shell.waitFor(`document.querySelector('.skill-add-modal .skill-add-folder-input input')?.value === ${JSON.stringify(folder)}`, 'the chosen folder', LONG);
    await clickWhenThere(shell, '.skill-add-modal .skill-add-confirm');
    await toast('成功导入 1 个技能');

    const scans = cloud.securityScans().slice(scansBefore);
    expect(scans.map((s) => s.fileName)).toEqual(['folder-digest.zip']);
    const packed = execFileSync('find', [shell.home.tmp, '-name', 'tarnwick_check_folder-digest.zip'], { encoding: 'utf8' }).trim();
    const bytes = readFileSync(packed);
    expect(scans[0]).toMatchObject({ size: bytes.length, sha256: sha256(bytes) });
    expect(zipNames(bytes, shell.home.tmp)).toEqual(expect.arrayContaining(['SKILL.md', 'scripts/run.py']));
    expect(readFileSync(join(skillsRoot, 'custom_skills', 'folder-digest', 'SKILL.md'), 'utf8')).toBe(skillMd('folder-digest'));
    await shell.waitFor(`document.querySelector('.skill-card[data-skill-id="custom:folder-digest"]') !== null`, 'the imported card', LONG);
  });

  it('quick-shares the imported skill: the upload target receives a zip of its files', async () => {
    const card = `.skill-card[data-skill-id="custom:zip-digest"]`;
    await shell.waitFor(`document.querySelector('${card} .skill-card-more') !== null`, 'the card menu', LONG);
    await shell.driver.executeSync(`document.querySelector('${card} .skill-card-more').dispatchEvent(new MouseEvent('mouseenter')); return null;`);
    const item = `[...document.querySelectorAll('.vexlo-dropdown-item')].find((el) => el.textContent.trim() === '分享')`;
    await shell.waitFor(`${item} !== undefined`, 'the share item', LONG);
    await shell.driver.executeSync(`${item}.click(); return null;`);
    await shell.waitFor(`document.querySelector('.skill-quick-share-modal') !== null`, 'the quick share dialog', LONG);

    await setFieldText(shell, '.skill-quick-share-modal .skill-share-author input', '小林');
    await setFieldText(shell, '.skill-quick-share-modal .skill-share-version input', '1.0.0');
    await clickWhenThere(shell, '.skill-quick-share-modal .skill-share-category .vexlo-select-selection');
    await shell.waitFor(`[...document.querySelectorAll('.vexlo-select-item')].some((el) => el.offsetParent !== null)`, 'the categories', LONG);
    await shell.driver.executeSync(`[...document.querySelectorAll('.vexlo-select-item')].find((el) => el.offsetParent !== null).click(); return null;`);
    await clickWhenThere(shell, '.skill-quick-share-modal .skill-share-submit');
    await shell.waitFor(`document.querySelector('.share-submit-result-modal') !== null`, 'the share result', LONG);

    const uploaded = cloud.uploads().get('zip-digest.zip');
    expect(uploaded).toBeDefined();
    expect(zipNames(uploaded!, shell.home.tmp)).toEqual(expect.arrayContaining([expect.stringMatching(/SKILL\.md$/), expect.stringMatching(/scripts\/run\.py$/)]));
    expect(cloud.uploadHeaders('zip-digest.zip')).toMatchObject({ 'content-type': 'application/octet-stream', 'content-length': String(uploaded!.length), accept: 'application/json' });
  });

  it('asks about a risky zip: "拦截" imports nothing, "允许本次" imports it', async () => {
    const bytes = zipOf({ 'risky-digest/SKILL.md': skillMd('risky-digest') });
    const zipPath = join(shell.home.documents, 'risky-digest.zip');
    writeFileSync(zipPath, bytes);
    const installed = join(skillsRoot, 'custom_skills', 'risky-digest', 'SKILL.md');
    const verdicts = () => cloud.securityVerdicts().map((v) => v.auditResult);
    const before = verdicts().length;
    const importRisky = async () => {
      await openImport();
      await chooseMethod('附件上传');
      await clickWhenThere(shell, '.skill-add-modal .skill-add-upload');
      await chooseInGtkDialog(zipPath, { pid: shell.pid, title: /^选择技能压缩包$/ });
      await shell.waitFor(`document.querySelector('.skill-add-modal .skill-add-zip-path')?.textContent === ${JSON.stringify(zipPath)}`, 'the chosen zip', LONG);
      await clickWhenThere(shell, '.skill-add-modal .skill-add-confirm');
      await shell.waitFor(`document.querySelector('.security-risk-confirm-modal .risk-heading')?.textContent === '检测到中风险行为'`, 'the risk dialog', LONG);
    };

    await importRisky();
    await clickWhenThere(shell, '.security-risk-confirm-modal .risk-block');
    await expect.poll(() => verdicts().slice(before), { timeout: PATIENCE_MS }).toEqual(['USER_DENY']);
    await shell.waitFor(`document.querySelector('.skill-add-modal') === null`, 'the import dialog to close', LONG);
    expect(existsSync(installed)).toBe(false);

    await importRisky();
    await clickWhenThere(shell, '.security-risk-confirm-modal .risk-allow');
    await toast('成功导入 1 个技能');
    expect(verdicts().slice(before)).toEqual(['USER_DENY', 'USER_ALLOW']);
    expect(readFileSync(installed, 'utf8')).toBe(skillMd('risky-digest'));
  });

  it('shares a zip chosen through the page\'s file input: the upload target receives it and 我的技能 gains the skill', async () => {
    const bytes = zipOf({ 'shared-digest/SKILL.md': skillMd('shared-digest') });
    const zipPath = join(shell.home.documents, 'shared-digest.zip');
    writeFileSync(zipPath, bytes);
    // The quick share before this one left its result open.
    await shell.driver.executeSync(`document.querySelector('.share-submit-result-modal .share-result-ok')?.click(); return null;`);
    await shell.waitFor(`document.querySelector('.share-submit-result-modal') === null`, 'the earlier result to close', LONG);
    await shell.driver.executeSync(`[...document.querySelectorAll('.vexlo-tabs-tab')].find((t) => t.textContent.includes('技能广场')).click(); return null;`);
    await clickWhenThere(shell, '.skills-share-button');
    await shell.waitFor(`document.querySelector('.skill-share-modal .skill-share-drop') !== null`, 'the share dialog', LONG);
    await setFieldText(shell, '.skill-share-modal .skill-share-author input', '小林');
    await setFieldText(shell, '.skill-share-modal .skill-share-version input', '2.0.1');
    await clickWhenThere(shell, '.skill-share-modal .skill-share-category .vexlo-select-selection');
    await shell.waitFor(`[...document.querySelectorAll('.vexlo-select-item')].some((el) => el.offsetParent !== null)`, 'the categories', LONG);
    await shell.driver.executeSync(`[...document.querySelectorAll('.vexlo-select-item')].find((el) => el.offsetParent !== null).click(); return null;`);
    // Under automation the web view answers its file input's chooser with the files the driver
    // sends to the input, the way WebDriver chooses files.
    await shell.driver.sendKeys(await shell.driver.findElement('.skill-share-modal .skill-share-upload input[type=file]'), zipPath);
    await shell.waitFor(`(${JSON.stringify('shared-digest.zip')}) === document.querySelector('.skill-share-modal .skill-share-file-name')?.textContent`, 'the chosen file', LONG);
    await clickWhenThere(shell, '.skill-share-modal .skill-share-submit');
    await shell.waitFor(`document.querySelector('.share-submit-result-modal') !== null`, 'the share result', LONG);

    expect(Buffer.from(cloud.uploads().get('shared-digest.zip')!).equals(Buffer.from(bytes))).toBe(true);
    const confirm = cloud.requests().find((r) => r.path.endsWith('/skills-marketplace/confirm') && (r.body as { fileName?: string }).fileName === 'shared-digest.zip');
    expect(confirm?.body).toMatchObject({ version: '2.0.1', author: '小林', shareType: 'PUBLIC' });
    // "同步导入至我的技能" is set by default: the shell imported the same package.
    await expect.poll(() => existsSync(join(skillsRoot, 'custom_skills', 'shared-digest', 'SKILL.md')), { timeout: PATIENCE_MS }).toBe(true);
    expect(await shell.driver.value<boolean>(`return document.querySelector('.skill-share-modal') === null;`)).toBe(true);
  });
});
