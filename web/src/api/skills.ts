// The shell's skills commands, one wrapper per command, and the engine's skills reload.
// A wrapper sends exactly the command's argument keys (absent members left out) and yields
// the command's answer; a rejection carries the command's error text unchanged.
import { shellCommands } from '../ipc/commands';
import { byteList } from '../ipc/core';
import { withoutAbsent } from '../utils/withoutAbsent';

/** One skill of this machine as the listing gives it. */
export interface SkillInfo {
  id: string;
  name: string;
  description: string;
  is_enabled: boolean;
  is_builtin: boolean;
  content: string | null;
  /** "CUSTOM" for custom skills; the market's normalised source, or null, for built-in ones. */
  source: string | null;
  /** Seconds since 1970, or null. */
  updated_time: number | null;
  version: string | null;
  author: string | null;
  /** "MY_CREATE", "OTHER_SHARE" and the like for custom skills; null for built-in ones. */
  import_source: string | null;
}

export interface SkillsPage {
  total: number;
  data: SkillInfo[];
}

export interface ImportFailure {
  name: string;
  reason: string;
}

export interface ImportResult {
  success: SkillInfo[];
  failures: ImportFailure[];
}

/** A market skill installed on this machine. */
export interface InstalledSkillInfo {
  id: string;
  name: string;
  version: string;
  source: string;
  updated_time: number;
  /** 1 when enabled, 0 when not. */
  is_enabled: number;
}

export interface SkillsListQuery {
  search?: string;
  isEnabled?: boolean;
  isBuiltin?: boolean;
  pageNo?: number;
  pageSize?: number;
}

export interface SkillFromUrl {
  address: string;
  name: string;
  version?: string;
  author?: string;
}

export interface MarketSkillPackage {
  skillId: string;
  name: string;
  version: string;
  address: string;
  source: string;
  author: string;
}

/** Packs a folder into a zip beside it for the security check; resolves with the zip's path. */
export function packDirectoryToZip(dirPath: string): Promise<string> {
  return shellCommands.pack_directory_to_zip({ dirPath });
}

export const skillsApi = {
  /** Installs the shipped skills that are missing. */
  initSkills: (): Promise<void> => shellCommands.init_skills(),
  getSkillsList: (query: SkillsListQuery): Promise<SkillsPage> =>
    shellCommands.get_skills_list(withoutAbsent({ ...query })),
  /** The whole SKILL.md text of a skill id ("builtin:" or "custom:" and a folder name). */
  getSkillContent: (skillId: string): Promise<string> => shellCommands.get_skill_content({ skillId }),
  setSkillEnabled: (skillId: string, enabled: boolean): Promise<void> =>
    shellCommands.set_skill_enabled({ skillId, enabled }),
  importSkillsFromFolder: (sourceDir: string): Promise<ImportResult> =>
    shellCommands.import_skills_from_folder({ sourceDir }),
  importSkillsFromZip: (zipPath: string): Promise<ImportResult> =>
    shellCommands.import_skills_from_zip({ zipPath }),
  importSkillFromUrl: (from: SkillFromUrl): Promise<ImportResult> =>
    shellCommands.import_skill_from_url(withoutAbsent({ ...from })),
  getInstalledBuiltinSkills: (): Promise<InstalledSkillInfo[]> =>
    shellCommands.get_installed_builtin_skills(),
  deleteBuiltinSkill: (name: string): Promise<void> => shellCommands.delete_builtin_skill({ name }),
  /** Removes the custom skill in folder `name` of `custom_skills`. */
  deleteCustomSkillByName: (name: string): Promise<void> => shellCommands.delete_custom_skill_by_name({ name }),
  /** Whether another installed market skill than `id` already carries `name`. */
  skillNameExists: (id: string, name: string): Promise<boolean> => shellCommands.skill_name_exists({ id, name }),
  downloadAndInstallSkill: (pkg: MarketSkillPackage): Promise<void> =>
    shellCommands.download_and_install_skill({
      skillId: pkg.skillId,
      name: pkg.name,
      version: pkg.version,
      address: pkg.address,
      source: pkg.source,
      author: pkg.author,
    }),
  /** Packs custom skill folder `name`; resolves with the zip's path. */
  packSkillToZip: (name: string): Promise<string> => shellCommands.pack_skill_to_zip({ name }),
  packDirectoryToZip,
  /**
   * Writes `content` to a file of the shell's upload folder; resolves with its path. The command
   * reads a list of byte numbers: the bytes cross as bytes, marked as that list.
   */
  writeTempFile: (fileName: string, content: Uint8Array | number[]): Promise<string> =>
    shellCommands.write_temp_file({ fileName, content: byteList(content instanceof Uint8Array ? content : Uint8Array.from(content)) }),
  /** The engine's base URL, or null while it has none. */
  getServerUrl: (): Promise<string | null> => shellCommands.get_server_url(),
};

/**
 * Asks the local engine to reload its skills. The web view's own request (not the HTTP
 * facility): a plain POST without body or extra headers. Never rejects.
 */
export async function refreshSkillsCache(): Promise<void> {
  try {
    const url = await skillsApi.getServerUrl();
    if (!url) {
      console.warn('[refreshSkillsCache] Engine 服务器未运行，跳过缓存刷新');
      return;
    }
    const response = await globalThis.fetch(`${url}/skill/refresh`, { method: 'POST' });
    if (!response.ok) {
      const text = await response.text().catch(() => '');
      console.warn(`[refreshSkillsCache] 刷新技能缓存失败: ${response.status} ${text}`);
      return;
    }
    await response.body?.cancel();
  } catch (error) {
    console.warn('[refreshSkillsCache] 刷新技能缓存失败:', error);
  }
}
