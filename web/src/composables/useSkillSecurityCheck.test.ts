// The skill security check against the stand-in cloud, with real zip files read through the
// test back end and the risk dialog bound two-way as the skills page binds it.
import { mount } from '@vue/test-utils';
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h } from 'vue';
import { zipArchive } from '../../test-support/fileFixtures';
import { signIn, startStandInCloud, testRouter, type StandInCloud } from '../../test-support/standInCloud';
import { httpClient } from '../api/httpClient';
import SecurityRiskConfirmModal from '../components/security/SecurityRiskConfirmModal.vue';
import { installTestBackend, type TestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import kit, { $Message } from '../kit';
import { useConfigStore } from '../stores/config';
import { useSkillSecurityCheck } from './useSkillSecurityCheck';

let cloud: StandInCloud;
let mock: MockBridge;
let backend: TestBackend;
let folder: string;

beforeAll(async () => {
  cloud = await startStandInCloud();
  folder = mkdtempSync(join(tmpdir(), 'skill-check-'));
});
afterAll(async () => {
  await cloud.close();
  rmSync(folder, { recursive: true, force: true });
});

beforeEach(async () => {
  cloud.reset();
  setActivePinia(createPinia());
  ({ mock, backend } = installTestBackend({ config: { deviceId: 'dev-1' } }));
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn($Message, 'error').mockImplementation(() => undefined as never);
  await testRouter();
  await useConfigStore().loadConfig();
  await signIn(cloud);
});

afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
  httpClient.removeDefaultHeader('Authorization');
  document.body.innerHTML = '';
});

function skillZip(name: string): { path: string; digest: string } {
  const bytes = zipArchive({ 'SKILL.md': `---\nname: ${name}\n---\n# ${name}\n` });
  const path = join(folder, name);
  writeFileSync(path, bytes);
  return { path, digest: createHash('sha256').update(bytes).digest('hex') };
}

/** The check with its dialog bound two-way, as a skills page holds them. */
function mountPage() {
  let check!: ReturnType<typeof useSkillSecurityCheck>;
  const page = defineComponent(() => {
    check = useSkillSecurityCheck();
    return () =>
      h(SecurityRiskConfirmModal, {
        modelValue: check.risk.visible,
        'onUpdate:modelValue': (open: boolean) => (check.risk.visible = open),
        riskLevel: check.risk.riskLevel,
        riskDescription: check.risk.riskDescription,
        onAllow: check.allow,
        onBlock: check.block,
      });
  });
  mount(page, { global: { plugins: [kit] }, attachTo: document.body });
  return check;
}

const heading = () => document.querySelector('.security-risk-confirm-modal .risk-heading')?.textContent ?? null;
const press = (selector: string) => (document.querySelector(`.security-risk-confirm-modal ${selector}`) as HTMLElement).click();

describe('skill security check', () => {
  it('lets a safe package through without a dialog, sending it under its short name', async () => {
    const check = mountPage();
    const { path, digest } = skillZip('tarnwick_check_pdf.zip');
    expect(await check.check('zip', path)).toBe(true);
    expect(heading()).toBeNull();
    expect(cloud.securityScans()).toEqual([
      expect.objectContaining({ key: 'local/dev-1', fileName: 'pdf.zip', type: 'application/zip', sha256: digest, source: 'ZIP_IMPORT' }),
    ]);
  });

  it('lets "safe" through whatever the level says', async () => {
    const check = mountPage();
    cloud.failNext('POST', '/local/dev-1/scan-skill', 200, { safe: true, riskLevel: 'HIGH' });
    expect(await check.check('zip', skillZip('any.zip').path)).toBe(true);
    expect(heading()).toBeNull();
  });

  it.each([
    ['允许本次', '.risk-allow', 'USER_ALLOW', true],
    ['拦截', '.risk-block', 'USER_DENY', false],
  ])('asks about a risky package; %s sends %s', async (_name, button, verdict, answer) => {
    const check = mountPage();
    backend.state.skills.packs['/skills/risky'] = skillZip('tarnwick_check_risky.zip').path;
    const running = check.check('folder', '/skills/risky');
    await vi.waitFor(() => expect(heading()).toBe('检测到中风险行为'));
    expect(check.checking.value).toBe(false);
    press(button);
    expect(await running).toBe(answer);
    expect(cloud.securityVerdicts()).toEqual([{ key: 'local/dev-1', auditId: 'aud_1', auditResult: verdict }]);
    await vi.waitFor(() => expect(heading()).toBeNull());
  });

  it('answers "error" when the scan fails, and skips the check without a package or a device id', async () => {
    const check = mountPage();
    cloud.failNext('POST', '/local/dev-1/scan-skill', 500);
    expect(await check.check('zip', skillZip('danger.zip').path)).toBe('error');
    expect(console.error).toHaveBeenCalledWith('技能安全校验失败:', expect.anything());
    expect($Message.error).toHaveBeenCalled();

    expect(await check.check('folder', '/skills/missing')).toBe(true);
    expect(console.warn).toHaveBeenCalledWith('目录打包失败，跳过安全校验:', expect.anything());

    const config = useConfigStore();
    config.config = { ...config.config!, deviceId: null };
    backend.state.skills.packs['/skills/danger'] = skillZip('danger2.zip').path;
    expect(await check.check('folder', '/skills/danger')).toBe(true);
    expect(backend.commandNames().filter((name) => name === 'pack_directory_to_zip')).toHaveLength(2);
    expect(cloud.securityScans()).toHaveLength(0);
  });
});
