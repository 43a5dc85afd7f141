// What the page says about an import's result: one toast, and whether "我的技能" and the
// engine reload. Failure names and reasons are texts from the package and go out as text.
import type { ImportResult } from '../../api/skills';

export type ToastKind = 'success' | 'warning' | 'error';

export interface ImportReport {
  kind: ToastKind;
  text: string;
  /** Something was imported: reload "我的技能" and ask the engine to reload its skills. */
  reload: boolean;
}

export interface ImportTexts {
  /** Shown when nothing was imported and nothing failed. */
  empty: string;
  /** Shown for successes without failures; the count is given. */
  success?: (count: number) => string;
}

const countText = (count: number) => `成功导入 ${count} 个技能`;

export function importReport(result: ImportResult, texts: ImportTexts): ImportReport {
  const successes = result.success?.length ?? 0;
  const failures = result.failures ?? [];
  if (failures.length > 0) {
    const list = failures.map((failure) => `• ${failure.name}: ${failure.reason}`).join('\n');
    return successes > 0
      ? { kind: 'warning', text: `部分导入失败：\n${list}`, reload: true }
      : { kind: 'error', text: `导入失败：\n${list}`, reload: false };
  }
  if (successes === 0) return { kind: 'warning', text: texts.empty, reload: false };
  return { kind: 'success', text: (texts.success ?? countText)(successes), reload: true };
}

export const FOLDER_IMPORT: ImportTexts = { empty: '未找到有效的技能' };
export const ZIP_IMPORT: ImportTexts = { empty: 'zip 中未找到有效的技能' };
export const SHARE_CODE_IMPORT: ImportTexts = { empty: '未找到有效的技能', success: () => '技能导入成功' };
