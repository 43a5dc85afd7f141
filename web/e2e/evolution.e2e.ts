// The Ombrix dashboard in the real shell: an evolution skill seeded in the skills root whose
// folder ("evo-7f3a") differs from its name ("weekly-digest"), beside a custom folder of that
// very name holding another skill. The dashboard counts the evolution skill once, and
// " 查看技能 " reads its text by its folder, not the other folder's.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { StandInCloud } from '../../tools/cloud/cloud.mjs';
import { placeEngineStandin, signInInShell, startCloudOnBuildPort, startShell, textOf, PATIENCE, type Shell } from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

const LONG = PATIENCE;
let cloud: StandInCloud;
let shell: Shell | undefined;

/** Writes a skill folder under custom_skills with its SKILL.md. */
function customSkill(root: string, folder: string, name: string, description: string, body: string): void {
  const dir = join(root, 'custom_skills', folder);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'SKILL.md'), `---\nname: ${name}\ndescription: ${description}\n---\n\n${body}\n`);
}

/** The skills root of a home: the evolution skill, the same-named custom folder and the registry entry. */
function seedSkills(home: string): void {
  const root = join(home, '.config', 'tarnwick');
  customSkill(root, 'evo-7f3a', 'weekly-digest', '每周一汇总上周的对话要点', '# 每周摘要\n\n按项目归纳上周完成的事项。');
  customSkill(root, 'weekly-digest', 'team-notes', '团队笔记', '# 团队笔记\n\n这是另一个技能。');
  const now = Math.floor(Date.now() / 1000);
  const entry = {
    name: 'weekly-digest',
    created_time: now,
    updated_time: now,
    proxy_id: 'default',
    session_id: 'ses_digest',
    proxy_name: 'Tarnwick',
    session_name: '整理周报',
  };
  writeFileSync(join(root, 'custom_skills', 'evolution_skills_meta.json'), JSON.stringify({ skills: [entry] }, null, 2));
}

beforeAll(async () => {
  cloud = await startCloudOnBuildPort();
  shell = await startShell({
    prepare: (home, binDir) => {
      placeEngineStandin(binDir);
      seedSkills(home.home);
    },
  });
  await signInInShell(shell, cloud);
  await shell.waitFor(`document.querySelector('.home-rail') !== null`, 'the home shell', LONG);
});

printShellOutputOnFailure(() => shell);

afterAll(async () => {
  await shell?.stop();
  await cloud?.close();
});

describe('the Ombrix dashboard in the real shell', () => {
  it('counts the evolution skill by its registered name and shows its own text', async () => {
    const active = shell!;
    await active.driver.executeSync(`location.hash = '#/setting/evolution'; return null;`);
    await active.waitFor(`document.querySelector('.evolution-page .evo-skill') !== null`, 'the evolution list', LONG);
    const figures = await active.driver.value<string[]>(
      `return [...document.querySelectorAll('.evo-figure-value')].map((e) => e.textContent.trim());`,
    );
    expect(figures).toEqual(['1', '1', '1', '1']);
    const cards = await active.driver.value<Array<{ id: string; name: string; session: string }>>(
      `return [...document.querySelectorAll('.evo-skill')].map((e) => ({
         id: e.dataset.skillId,
         name: e.querySelector('.evo-skill-name').textContent,
         session: e.querySelector('.evo-session-name').textContent,
       }));`,
    );
    expect(cards).toEqual([{ id: 'custom:evo-7f3a', name: 'weekly-digest', session: '整理周报' }]);

    await active.driver.executeSync(`document.querySelector('.evo-skill .evo-view').click(); return null;`);
    await active.waitFor(
      `(document.querySelector('.skill-detail-modal .skill-detail-content') || {}).textContent?.includes('按项目归纳上周完成的事项')`,
      'the skill text in the detail dialog',
      LONG,
    );
    const content = await active.driver.executeSync<string>(`return ${textOf('.skill-detail-modal .skill-detail-content')};`);
    expect(content).not.toContain('这是另一个技能');
    expect(content).not.toContain('name: weekly-digest');
    expect(await active.driver.executeSync<string>(`return ${textOf('.skill-detail-modal .skill-detail-note')};`)).toBe('此页面仅供查看，不可编辑');
  });
});
