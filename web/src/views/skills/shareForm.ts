// The fields of the import and share forms and the rules they are checked by before any
// request leaves. The version is the whole text: three dot-separated groups of decimal digits.
import type { RuleItem } from 'async-validator';
import type { FormRules } from '../../kit/components/formContext';

export type ShareType = 'PUBLIC' | 'PRIVATE';

export const VERSION_FORMAT_MESSAGE = '版本号格式不正确，期望格式: X.Y.Z 例如 1.2.3';
export const AUTHOR_MAX_LENGTH = 20;
export const VERSION_MAX_LENGTH = 100;

const VERSION = /^\d+\.\d+\.\d+$/;

/** Whether `text` is a version of the form X.Y.Z, each a group of decimal digits. */
export function isVersionText(text: string): boolean {
  return VERSION.test(text);
}

const required = (message: string): RuleItem => ({ required: true, message });

const versionFormat: RuleItem = {
  validator: (_rule, value: unknown) => (typeof value === 'string' && value !== '' && !isVersionText(value) ? [new Error(VERSION_FORMAT_MESSAGE)] : []),
};

const ALL_RULES: FormRules = {
  inputMethod: required('请选择添加方式'),
  filePath: required('请选择目录'),
  attachment: required('请上传附件'),
  shareCode: { required: true, whitespace: true, message: '请输入分享码' },
  author: { required: true, whitespace: true, message: '请输入作者名称' },
  version: [required('请输入版本号'), versionFormat],
  category: required('请选择技能类型'),
  shareType: required('请选择分享范围'),
};

function pick(...fields: string[]): FormRules {
  return Object.fromEntries(fields.map((field) => [field, ALL_RULES[field]!]));
}

export const importFormRules = pick('inputMethod', 'filePath', 'attachment', 'shareCode');
export const shareFormRules = pick('inputMethod', 'attachment', 'author', 'version', 'category', 'shareType');
export const quickShareFormRules = pick('author', 'version', 'category', 'shareType');
