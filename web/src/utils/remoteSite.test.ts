import { afterEach, describe, expect, it } from 'vitest';
import { overrideSettings } from '../settings';
import { cloudServiceOrigin, isCloudServiceOrigin } from './cloudOrigin';
import { countdownParts, isSiteSelectable, isSiteTooNew, quotaState, siteNameError, siteRowButtons, siteStatusTag } from './remoteSite';

describe('version test', () => {
  it.each([
    ['1.6.0', '1.5.0', true],
    ['1.5.1', '1.5.0', true],
    ['1.5', '1.5.0', false],
    ['1.5.0.0', '1.5.0', false],
    ['1.4.9', '1.5.0', false],
    ['1.10.0', '1.9.0', true],
    [undefined, '1.5.0', false],
    ['', '1.5.0', false],
    ['1.6.0', null, false],
    ['1.6.0', '', false],
  ])('site %s against app %s: too new %s', (site, app, expected) => {
    expect(isSiteTooNew({ remoteSiteVersion: site }, app)).toBe(expected);
  });
});

describe('status tags', () => {
  it.each([
    ['STARTING_RUNTIME', '启动运行时', 'primary'],
    ['RUNTIME_STARTED', '运行时已启动', 'primary'],
    ['READY', '运行中', 'success'],
    ['ERROR_CREATE_RUNTIME', '创建运行时出错', 'error'],
    ['WAIT_TO_START', '等待开始', 'primary'],
    ['STARTING_ERROR', '启动出错', 'error'],
    ['WAIT_TO_STOP', '等待停止', 'primary'],
    ['STOPPING', '停止中', 'primary'],
    ['STOPPED', '已停止', 'default'],
    ['STOPPING_ERROR', '停止出错', 'error'],
    ['WAIT_TO_PAUSE', '等待暂停', 'primary'],
    ['PAUSING', '暂停中', 'primary'],
    ['PAUSED', '已暂停', 'default'],
    ['MIGRATING', 'MIGRATING', 'default'],
    ['toString', 'toString', 'default'],
  ])('%s shows %s in %s', (status, text, color) => {
    expect(siteStatusTag(status)).toEqual({ text, color });
  });
});

describe('rows', () => {
  const kinds = (status: string, selected: boolean) =>
    siteRowButtons(status, selected).map((b) => `${b.kind}${b.disabled ? '(off)' : ''}:${b.tooltip}`);

  it.each([
    ['READY', false, ['edit:编辑站点名称', 'delete:删除站点', 'pause:暂停站点']],
    ['READY', true, ['edit:编辑站点名称', 'delete(off):远端选中站点无法删除', 'pause(off):远端选中站点无法暂停']],
    ['PAUSED', false, ['edit:编辑站点名称', 'delete:删除站点', 'resume:恢复站点']],
    ['STARTING_RUNTIME', false, ['edit:编辑站点名称', 'delete:删除站点']],
  ])('%s (selected %s) shows %j', (status, selected, expected) => {
    expect(kinds(status, selected)).toEqual(expected);
  });

  it.each([
    [{ status: 'READY' }, true],
    [{ status: 'READY', remoteSiteVersion: '1.5.0' }, true],
    [{ status: 'READY', remoteSiteVersion: '1.6.0' }, false],
    [{ status: 'PAUSED' }, false],
    [{ status: 'STARTING_RUNTIME' }, false],
  ])('%j selectable: %s', (site, expected) => {
    expect(isSiteSelectable(site, '1.5.0')).toBe(expected);
  });
});

describe('countdown and quota', () => {
  it.each([
    [(25 * 3600 + 61) * 1000, { hours: 25, minutes: 1, seconds: 1 }],
    [59_999, { hours: 0, minutes: 0, seconds: 59 }],
    [3_600_000, { hours: 1, minutes: 0, seconds: 0 }],
    [0, { hours: 0, minutes: 0, seconds: 0 }],
    [-5000, { hours: 0, minutes: 0, seconds: 0 }],
  ])('%d ms gives %j', (ms, expected) => {
    expect(countdownParts(ms)).toEqual(expected);
  });

  it.each([
    [null, 'waiting'],
    [{ startsIn: 2000, remainingQuota: 5 }, 'waiting'],
    [{ startsIn: 0, remainingQuota: 5 }, 'available'],
    [{ startsIn: -10, remainingQuota: 1 }, 'available'],
    [{ startsIn: 0, remainingQuota: 0 }, 'exhausted'],
  ])('%j is %s', (quota, expected) => {
    expect(quotaState(quota)).toBe(expected);
  });
});

describe('site name rule', () => {
  it.each([
    ['站点一', null],
    ['  站点一  ', null],
    ['', '请输入站点名称'],
    ['   ', '请输入站点名称'],
    ['\t\u3000', '请输入站点名称'],
  ])('%j gives %s', (name, expected) => {
    expect(siteNameError(name)).toBe(expected);
  });
});

describe('cloud service origin', () => {
  afterEach(() => overrideSettings({ cloudBaseUrl: 'http://127.0.0.1:18620' }));

  it.each([
    ['https://cloud.example.com/desktop/remote/rs-1/browser/?a=1', true],
    ['https://CLOUD.Example.COM/x', true],
    ['https://cloud.example.com:443/x', true],
    ['https://cloud.example.com:8443/x', false],
    ['http://cloud.example.com/x', false],
    ['https://sub.cloud.example.com/x', false],
    ['https://bucket.objects.example.com/x?X-Signature=1', false],
    ['http://127.0.0.1:4096/x', false],
    ['http://localhost/x', false],
    ['https://cloud.example.com@evil.example/', false],
    ['cloud.example.com/x', false],
    ['not a url', false],
  ])('%s: %s', (url, expected) => {
    overrideSettings({ cloudBaseUrl: 'https://cloud.example.com/' });
    expect(cloudServiceOrigin()).toBe('https://cloud.example.com');
    expect(isCloudServiceOrigin(url)).toBe(expected);
  });

  it('counts only the port of the development cloud', () => {
    overrideSettings({ cloudBaseUrl: 'http://127.0.0.1:18620' });
    expect(isCloudServiceOrigin('http://127.0.0.1:18620/desktop/remote/x/browser/')).toBe(true);
    expect(isCloudServiceOrigin('http://127.0.0.1:18621/')).toBe(false);
  });
});
