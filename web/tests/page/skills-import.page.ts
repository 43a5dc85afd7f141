// Importing and sharing skills in chromium as a user meets it: a private share of a chosen zip
// through the stand-in cloud's signed upload, its result, code and records; the import dialog
// with share codes and with a risky zip that the stand-in's scan flags.
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { marketSkillsFixture } from '../../../tools/cloud/cloud.mjs';
import { zipArchive } from '../../test-support/fileFixtures';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, laneCloudUrl, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the skills import page tests are skipped`);

let app: LaunchedApp;
let workspace: string;
let folder: string;
const MARKET = '/desktop/manager/skills-marketplace';

interface Recorded {
  method: string;
  path: string;
  body: unknown;
}

const calls = (cmd: string) => app.calls.filter((c) => c.cmd === cmd).map((c) => c.body as Record<string, unknown>);
const toasts = () => app.page.locator('.vexlo-message-notice').allTextContents();
const verdicts = async () => ((await standIn('security-verdicts')) as { auditResult: string }[]).map((v) => v.auditResult);

function skillZip(name: string, skill: string): { path: string; bytes: Buffer } {
  const bytes = zipArchive({ [`${skill}/SKILL.md`]: `---\nname: ${skill}\ndescription: 每周汇总\n---\n# ${skill}\n`, [`${skill}/scripts/run.py`]: 'print(1)\n' });
  const path = join(folder, name);
  writeFileSync(path, bytes);
  return { path, bytes };
}

beforeAll(async () => {
  if (!standinBuilt) return;
  workspace = mkdtempSync(join(tmpdir(), 'tarnwick-workspace-'));
  folder = mkdtempSync(join(tmpdir(), 'tarnwick-skill-zips-'));
  await standIn('reset');
  app = await launchApp({ config: { workspace }, hash: '#/talk' });
  await signInOnPage(app);
  await app.page.waitForSelector('.rail-entry:has-text("技能")', LONG);
  await app.page.click('.rail-entry:has-text("技能")');
  await app.page.waitForSelector('.skills-page', LONG);
});
afterAll(async () => {
  await app?.close();
  for (const path of [workspace, folder]) if (path) rmSync(path, { recursive: true, force: true });
});

async function chooseOption(modal: string, selector: string): Promise<void> {
  await app.page.click(`${modal} ${selector} .vexlo-select-selection`);
  await app.page.locator('.vexlo-select-item:visible').first().click();
}

describe.skipIf(!standinBuilt)('sharing skills in chromium', () => {
  it('shares a chosen zip privately: the exact bytes and headers at the upload target, the code, copying, the records', async () => {
    const { page } = app;
    const zip = skillZip('weekly-digest.zip', 'weekly-digest');
    await page.click('.skills-share-button');
    const modal = '.skill-share-modal';
    await page.waitForSelector(modal, LONG);
    await page.click(`${modal} .skill-share-type label:has-text("私有分享")`);
    await page.fill(`${modal} .skill-share-author input`, '小林');
    await page.fill(`${modal} .skill-share-version input`, '1.0.2');
    await chooseOption(modal, '.skill-share-category');
    await page.setInputFiles(`${modal} .skill-share-upload input[type=file]`, zip.path);
    expect(await page.textContent(`${modal} .skill-share-file-name`)).toBe('weekly-digest.zip');
    await page.click(`${modal} .skill-share-submit`);

    const result = '.share-submit-result-modal';
    await page.waitForSelector(result, LONG);
    expect(await page.textContent(`${result} .share-result-heading`)).toBe('分享内容已成功提交审批');
    const code = (await page.textContent(`${result} .share-code-text`)) ?? '';
    expect(code).toMatch(/^SC\d+$/);
    expect(await page.textContent(`${result} .share-result-validity`)).toMatch(/^ 分享码有效期为：\d{4}年\d{1,2}月\d{1,2}日-\d{4}年\d{1,2}月\d{1,2}日$/);

    const upload = (await (await fetch(`${laneCloudUrl()}/__standin/uploads/weekly-digest.zip`)).json()) as { base64: string; headers: Record<string, string> };
    expect(Buffer.from(upload.base64, 'base64')).toEqual(zip.bytes);
    expect(upload.headers).toMatchObject({ 'content-type': 'application/octet-stream', 'content-length': String(zip.bytes.length), accept: 'application/json' });
    const confirm = ((await standIn('requests')) as Recorded[]).find((r) => r.path === `${MARKET}/confirm`);
    expect(confirm?.body).toMatchObject({ fileName: 'weekly-digest.zip', version: '1.0.2', author: '小林', shareType: 'PRIVATE' });

    const [written] = calls('write_temp_file');
    expect(written?.fileName).toMatch(/^tarnwick_import_\d+\.zip$/);
    expect(Buffer.from(written!.content as number[])).toEqual(zip.bytes);
    expect(calls('import_skills_from_zip')).toEqual([{ zipPath: `/tmp/tarnwick_uploads/${String(written!.fileName)}` }]);

    await page.click(`${result} .share-code-copy`);
    await expect.poll(toasts, LONG).toContain('复制成功');
    expect(app.backend.state.clipboard.text).toBe(code);

    await page.click(`${result} .share-result-record`);
    await page.waitForSelector('.share-record-modal', LONG);
    expect(await page.$(result)).toBeNull();
    await page.click('.share-record-modal .vexlo-tabs-tab:has-text("私有分享")');
    const row = page.locator('.share-record-modal .share-records-private .el-table__body tr', { hasText: 'weekly-digest' });
    await expect.poll(() => row.count(), LONG).toBe(1);
    expect(await row.locator('.share-state').textContent()).toBe('待审批');
    await row.locator('.share-show-code').click();
    await page.waitForSelector('.share-code-detail-modal', LONG);
    expect(await page.textContent('.share-code-detail-modal .share-code-heading')).toBe('分享内容待审批');
    expect(await page.textContent('.share-code-detail-modal .share-code-text')).toBe(code);
    await page.click('.share-code-detail-modal .share-code-ok');
    await page.click('.share-record-modal .vexlo-modal-close');
  });
});

describe.skipIf(!standinBuilt)('importing skills in chromium', () => {
  const modal = '.skill-add-modal';
  async function openImport(): Promise<void> {
    const { page } = app;
    await page.click('.skills-tabs .vexlo-tabs-tab:has-text("我的技能")');
    await page.click('[data-sub-tab="imported"]');
    await page.click('.skills-import-button');
    await page.waitForSelector(modal, LONG);
  }

  it('warns about an expired code, and previews and imports an active one without a version', async () => {
    const { page } = app;
    await openImport();
    await page.click(`${modal} .skill-add-methods label:has-text("分享码导入")`);
    await page.fill(`${modal} .skill-add-code input`, 'SCEXPIRED');
    await page.click(`${modal} .skill-add-confirm`);
    await expect.poll(toasts, LONG).toContain('该分享码无效或已失效，请核对分享码后重试');
    expect(await page.$('.skill-share-preview-modal')).toBeNull();

    await page.fill(`${modal} .skill-add-code input`, ' SCACTIVE ');
    await page.click(`${modal} .skill-add-confirm`);
    const preview = '.skill-share-preview-modal';
    await page.waitForSelector(preview, LONG);
    const row = marketSkillsFixture().find((r) => r.id === 'mk_005')!;
    expect(await page.textContent(`${preview} .vexlo-modal-header`)).toBe(row.name);
    expect(await page.textContent(`${preview} .skill-preview-description`)).toBe(row.description);
    app.backend.state.skills.importResult = { success: [{ name: row.name } as never], failures: [] };
    await page.click(`${preview} .skill-preview-confirm`);
    await expect.poll(toasts, LONG).toContain('技能导入成功');
    const [imported] = calls('import_skill_from_url');
    expect(imported).toEqual({ address: expect.stringMatching(/\/skill-files\/mk_005\.zip$/), name: row.name, author: '分享者5' });
    expect(imported).not.toHaveProperty('version');
  });

  it('asks about a risky zip: "拦截" records USER_DENY and imports nothing, "允许本次" records USER_ALLOW and imports', async () => {
    const { page } = app;
    const zip = skillZip('risky-skill.zip', 'risky-skill');
    app.backend.state.skills.importResult = { success: [{ name: 'risky-skill' } as never], failures: [] };
    const attempt = async () => {
      await openImport();
      await page.click(`${modal} .skill-add-methods label:has-text("附件上传")`);
      app.backend.state.dialogs.answers.open.push(zip.path);
      await page.click(`${modal} .skill-add-upload`);
      await expect.poll(() => page.textContent(`${modal} .skill-add-zip-path`), LONG).toBe(zip.path);
      await page.click(`${modal} .skill-add-confirm`);
      await page.waitForSelector('.security-risk-confirm-modal', LONG);
      expect(await page.textContent('.security-risk-confirm-modal .risk-heading')).toBe('检测到中风险行为');
    };

    await attempt();
    await page.click('.security-risk-confirm-modal .risk-block');
    await expect.poll(verdicts, LONG).toEqual(['USER_DENY']);
    await page.waitForSelector(modal, { state: 'detached', ...LONG });
    expect(calls('import_skills_from_zip').filter((c) => c.zipPath === zip.path)).toEqual([]);

    await attempt();
    await page.click('.security-risk-confirm-modal .risk-allow');
    await expect.poll(verdicts, LONG).toEqual(['USER_DENY', 'USER_ALLOW']);
    await expect.poll(() => calls('import_skills_from_zip').filter((c) => c.zipPath === zip.path).length, LONG).toBe(1);
    await expect.poll(toasts, LONG).toContain('成功导入 1 个技能');
  });
});
