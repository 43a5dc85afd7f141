import { describe, expect, it } from 'vitest';
import type { SystemInfo } from '../api/types';
import { defaultSystemInfo } from '../ipc/testBackend';
import { checkOsGate } from './osGate';

function info(platform: string, os_version: string, kernel_version = 'Unknown'): SystemInfo {
  return { ...defaultSystemInfo(), platform, os_version, kernel_version };
}

describe('operating-system gate', () => {
  it.each([
    ['Windows 17762', info('windows', '10 (17762)', '17762'), { passed: false, current: 'Windows (Build 17762)', required: 'Windows 10 version 1809 (Build 17763) 或更高版本' }],
    ['Windows 17763', info('windows', '10 (17763)', '17763'), { passed: true, current: 'Windows (Build 17763)' }],
    ['Windows 11 build', info('windows', '11 (22631)'), { passed: true, current: 'Windows (Build 22631)' }],
    ['build from kernel_version', info('windows', '0 ()', '16299'), { passed: false, current: 'Windows (Build 16299)' }],
    ['no build at all', info('windows', '0 ()', 'Unknown'), { passed: true, current: '0 ()', required: '' }],
    ['macOS 14.2.1', info('macos', 'macOS 14.2.1 (23C71)'), { passed: true, current: 'macOS 14.2.1' }],
    ['macOS 12.7', info('macos', '12.7'), { passed: false, current: 'macOS 12.7', required: 'macOS 13.0 (Ventura) 或更高版本' }],
    ['macOS 13', info('macos', '13'), { passed: true }],
    ['linux', info('linux', 'Debian GNU/Linux 12'), { passed: true }],
  ])('%s', (_name, system, expected) => {
    expect(checkOsGate(system)).toMatchObject(expected);
  });
});
