// Where the guide tour keeps its mark, and how the file's text is read.

/** The guide version: one key of the flag file per application version. */
export const GUIDE_VERSION = '1.5.0';

export const GUIDE_FLAG_FILE = 'guide_flag.json';

/** The flag file in `folder`: a backslash folder gets "\", any other "/", and none when it already ends with it. */
export function guideFlagPath(folder: string): string {
  const separator = folder.includes('\\') ? '\\' : '/';
  return folder.endsWith(separator) ? `${folder}${GUIDE_FLAG_FILE}` : `${folder}${separator}${GUIDE_FLAG_FILE}`;
}

export type GuideFlags = Record<string, unknown>;

/** The flag object of a file's text; anything but a JSON object gives an empty one. */
export function parseGuideFlags(text: string): GuideFlags {
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as GuideFlags) : {};
  } catch {
    return {};
  }
}

/** Only the boolean true counts as shown. */
export const isShownIn = (flags: GuideFlags): boolean => flags[GUIDE_VERSION] === true;
