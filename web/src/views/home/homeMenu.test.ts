import { describe, expect, it } from 'vitest';
import { activeMenuOf, settingsRoute, type HomeMenu } from './homeMenu';

describe('rail menu', () => {
  it.each<[string, HomeMenu]>([
    ['/talk', 'talk'],
    ['/skills', 'skills'],
    ['/schedule', 'schedule'],
    ['/connect', 'connect'],
    ['/setting', 'setting'],
    ['/setting/usage', 'setting'],
    ['/settings-like', 'setting'],
    ['/about', 'talk'],
    ['/', 'talk'],
  ])('%s is the menu %s', (path, menu) => {
    expect(activeMenuOf(path)).toBe(menu);
  });

  it.each<[HomeMenu, string | null]>([
    ['talk', '/talk'],
    ['schedule', '/schedule'],
    ['connect', '/connect'],
    ['setting', null],
  ])('"设置" from %s returns to %s', (menu, from) => {
    expect(settingsRoute(menu)).toEqual(from === null ? null : { path: '/setting', query: { from } });
  });
});
