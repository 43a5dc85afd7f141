// The skills commands over an in-memory model scripted per test through `state.skills`:
// the listing filters and pages `local`, the changes (enable, delete, install) act on it,
// and the import commands answer `importResult`.
import type { InstalledSkillInfo, SkillInfo } from '../../api/skills';
import type { InvokeBody } from '../core';
import { member, type BackendContext, type SkillsState, type HandlerTable } from './context';

export function emptySkillsState(): SkillsState {
  return {
    packs: {},
    local: [],
    contents: {},
    installed: [],
    takenNames: [],
    importResult: { success: [], failures: [] },
    tempFiles: {},
    skillPacks: {},
    evolution: { today_count: 0, week_count: 0, month_count: 0, data: [] },
  };
}

function text(body: InvokeBody, key: string): string {
  const value = member(body, key);
  if (typeof value !== 'string') throw `${key} is required`;
  return value;
}

function optional<T>(body: InvokeBody, key: string, type: 'string' | 'boolean' | 'number'): T | undefined {
  const value = member(body, key);
  if (value === undefined || value === null) return undefined;
  if (typeof value !== type) throw `${key} must be a ${type}`;
  return value as T;
}

/** The id that decides a listed skill's enablement: "builtin:" + name, or its own "custom:" id. */
const enablementId = (skill: SkillInfo) => (skill.is_builtin ? `builtin:${skill.name}` : skill.id);

function page<T>(rows: T[], pageNo = 1, pageSize = 20): T[] {
  const size = Math.max(1, pageSize);
  const start = (Math.max(1, pageNo) - 1) * size;
  return rows.slice(start, start + size);
}

export function skillsHandlers({ state }: BackendContext): HandlerTable {
  const skills = () => state.skills;
  const importAnswer = () => structuredClone(skills().importResult);
  return {
    init_skills: () => null,
    init_plugins: () => null,
    get_skills_list: (body) => {
      const search = optional<string>(body, 'search', 'string')?.toLowerCase();
      const isEnabled = optional<boolean>(body, 'isEnabled', 'boolean');
      const isBuiltin = optional<boolean>(body, 'isBuiltin', 'boolean');
      const rows = skills().local.filter(
        (skill) =>
          (search === undefined ||
            skill.name.toLowerCase().includes(search) ||
            skill.description.toLowerCase().includes(search)) &&
          (isEnabled === undefined || skill.is_enabled === isEnabled) &&
          (isBuiltin === undefined || skill.is_builtin === isBuiltin),
      );
      const data = page(rows, optional(body, 'pageNo', 'number'), optional(body, 'pageSize', 'number'));
      return { total: rows.length, data: structuredClone(data) };
    },
    get_skill_content: (body) => {
      const content = skills().contents[text(body, 'skillId')];
      if (content === undefined) throw '技能不存在';
      return content;
    },
    set_skill_enabled: (body) => {
      const skillId = text(body, 'skillId');
      const enabled = member(body, 'enabled');
      if (typeof enabled !== 'boolean') throw 'enabled is required';
      for (const skill of skills().local) if (enablementId(skill) === skillId) skill.is_enabled = enabled;
      return null;
    },
    delete_builtin_skill: (body) => {
      const name = text(body, 'name');
      const at = skills().local.findIndex((skill) => skill.is_builtin && skill.name === name);
      const wasInstalled = skills().installed.some((entry) => entry.name === name);
      if (at < 0 && !wasInstalled) throw `内置技能 '${name}' 不存在`;
      if (at >= 0) skills().local.splice(at, 1);
      skills().installed = skills().installed.filter((entry) => entry.name !== name);
      return null;
    },
    delete_custom_skill_by_name: (body) => {
      const name = text(body, 'name');
      const at = skills().local.findIndex((skill) => !skill.is_builtin && skill.id === `custom:${name}`);
      if (at < 0) throw `自定义技能 '${name}' 不存在`;
      skills().local.splice(at, 1);
      return null;
    },
    delete_custom_skill: (body) => {
      const skillId = text(body, 'skillId');
      const at = skills().local.findIndex((skill) => !skill.is_builtin && skill.id === `custom:${skillId}`);
      if (at < 0) throw '自定义技能不存在';
      skills().local.splice(at, 1);
      return null;
    },
    skill_name_exists: (body) => {
      const id = text(body, 'id');
      const name = text(body, 'name');
      return (
        skills().takenNames.includes(name) || skills().installed.some((entry) => entry.name === name && entry.id !== id)
      );
    },
    get_installed_builtin_skills: () => structuredClone(skills().installed),
    download_and_install_skill: (body) => {
      const [skillId, name, version, address, source, author] = [
        text(body, 'skillId'),
        text(body, 'name'),
        text(body, 'version'),
        text(body, 'address'),
        text(body, 'source'),
        text(body, 'author'),
      ];
      if (!/^https?:\/\//.test(address)) throw `下载技能失败: ${address}`;
      const entry: InstalledSkillInfo = { id: skillId, name, version, source, updated_time: Math.floor(Date.now() / 1000), is_enabled: 1 };
      skills().installed = [...skills().installed.filter((e) => e.name !== name), entry];
      skills().local = skills().local.filter((skill) => !(skill.is_builtin && skill.name === name));
      skills().local.unshift({
        id: skillId,
        name,
        description: '',
        is_enabled: true,
        is_builtin: true,
        content: null,
        source,
        updated_time: entry.updated_time,
        version,
        author,
        import_source: null,
      });
      return null;
    },
    import_skills_from_folder: (body) => (text(body, 'sourceDir'), importAnswer()),
    import_skills_from_zip: (body) => (text(body, 'zipPath'), importAnswer()),
    import_skill_from_url: (body) => (text(body, 'address'), text(body, 'name'), importAnswer()),
    pack_skill_to_zip: (body) => {
      const name = text(body, 'name');
      return skills().skillPacks[name] ?? `/tmp/tarnwick_check_${name}.zip`;
    },
    pack_directory_to_zip: (body) => {
      const dirPath = member(body, 'dirPath');
      if (typeof dirPath !== 'string' || dirPath === '') throw 'dirPath is required';
      const packed = skills().packs[dirPath];
      if (packed === undefined) throw `目录不存在: ${dirPath}`;
      return packed;
    },
    write_temp_file: (body) => {
      const fileName = text(body, 'fileName');
      const content = member(body, 'content');
      // The shell's byte list: a plain array of whole numbers 0-255, nothing else.
      if (!Array.isArray(content) || content.some((b) => !Number.isInteger(b) || b < 0 || b > 255)) {
        throw 'content must be a list of bytes';
      }
      skills().tempFiles[fileName] = content as number[];
      return `/tmp/tarnwick_uploads/${fileName}`;
    },
    get_evolution_dashboard: (body) => {
      const { data, ...counts } = skills().evolution;
      const rows = page(data, optional(body, 'pageNo', 'number'), optional(body, 'pageSize', 'number'));
      return { ...counts, total: data.length, data: structuredClone(rows) };
    },
  };
}
