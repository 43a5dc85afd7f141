// The arguments the commands take for a skill of this machine. A custom skill's listed id is
// "custom:" + its folder's name, and its enablement and content are kept under that id; the
// folder may differ from the skill's front-matter name (an evolution skill, a folder renamed
// by hand), so the commands address it by folder, never by name. Built-in skills, and rows
// without such an id, are addressed by name.

export interface LocalSkillRef {
  id?: string | null;
  name: string;
  is_builtin?: boolean | null;
}

const CUSTOM = 'custom:';

/** The folder of a custom row whose id is "custom:" + at least one character; null otherwise. */
export function customFolderOf(skill: LocalSkillRef): string | null {
  if (skill.is_builtin) return null;
  const id = skill.id ?? '';
  return id.startsWith(CUSTOM) && id.length > CUSTOM.length ? id.slice(CUSTOM.length) : null;
}

/** The id `get_skill_content` and `set_skill_enabled` take. */
export function localSkillId(skill: LocalSkillRef): string {
  if (skill.is_builtin) return `builtin:${skill.name}`;
  return customFolderOf(skill) !== null ? (skill.id as string) : `custom:${skill.name}`;
}

/** The name `delete_custom_skill_by_name` and `pack_skill_to_zip` take: the folder of a custom row. */
export function customSkillFolder(skill: LocalSkillRef): string {
  return customFolderOf(skill) ?? skill.name;
}
