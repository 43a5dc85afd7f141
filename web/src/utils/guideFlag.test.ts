import { describe, expect, it } from 'vitest';
import { guideFlagPath, isShownIn, parseGuideFlags } from './guideFlag';

describe('guide flag file', () => {
  it.each([
    ['/home/u/.config/com.velbra.tarnwick-desktop', '/home/u/.config/com.velbra.tarnwick-desktop/guide_flag.json'],
    ['/home/u/.config/app/', '/home/u/.config/app/guide_flag.json'],
    ['C:\\Users\\u\\AppData\\Roaming\\app', 'C:\\Users\\u\\AppData\\Roaming\\app\\guide_flag.json'],
    ['C:\\Users\\u\\AppData\\Roaming\\app\\', 'C:\\Users\\u\\AppData\\Roaming\\app\\guide_flag.json'],
  ])('lies in %s', (folder, path) => {
    expect(guideFlagPath(folder)).toBe(path);
  });

  it.each([
    ['{"1.5.0":true}', true],
    ['{"1.4.0":true}', false],
    ['{"1.5.0":"true"}', false],
    ['{"1.5.0":', false],
    ['[true]', false],
    ['null', false],
  ])('%s counts as shown: %s', (text, shown) => {
    expect(isShownIn(parseGuideFlags(text))).toBe(shown);
  });
});
