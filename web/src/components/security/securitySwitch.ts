// The guard switch's texts and the question asked before it goes off.
import { $Modal } from '../../kit/modal';

export const SWITCH_COLOR = '#0BB231';
export const SWITCH_OFF_WARNING = '关闭后，AI 操作将不再受到安全保护，可能导致文件误删、敏感信息泄露等风险。';

/** Asks before the guard goes off; resolves true for "确认关闭", false for "取消". */
export function askSwitchOff(title: string, content: string): Promise<boolean> {
  return new Promise((resolve) => {
    $Modal.confirm({
      title,
      content,
      okText: '确认关闭',
      cancelText: '取消',
      onOk: () => resolve(true),
      onCancel: () => resolve(false),
    });
  });
}
