// The security check a skills page runs before it imports a folder or a zip: the package
// goes to the cloud scan, and a risky one waits for the user's verdict in the page's
// `SecurityRiskConfirmModal` (bound two-way to `risk.visible`). A failure of the check's own
// never blocks the import: packing failures and a missing device id skip it, and a failed
// scan answers "error", which the page treats as leave to import.
import { reactive, ref } from 'vue';
import { readFileBytes } from '../api/pageFacilities';
import { scanSkill, userConfirm, type SkillScanResult, type SkillVerdict } from '../api/security';
import { packDirectoryToZip } from '../api/skills';
import { useConfigStore } from '../stores/config';

export type SkillSourceKind = 'folder' | 'zip';
export type SkillCheckAnswer = true | false | 'error';

interface Waiting {
  result: SkillScanResult;
  source: { sourceType: SkillSourceKind; path: string };
  deviceId: string;
  resolve: (answer: boolean) => void;
}

const PASSING_LEVELS = new Set(['SAFE', 'LOW']);

export function useSkillSecurityCheck() {
  const config = useConfigStore();
  /** The page's flag: a check is running and the dialog is not up. */
  const checking = ref(false);
  const risk = reactive({ visible: false, riskLevel: '', riskDescription: '' });
  let waiting: Waiting | null = null;

  /** Asks the user about a risky package; resolves with the verdict. */
  function askUser(result: SkillScanResult, source: Waiting['source'], deviceId: string): Promise<boolean> {
    return new Promise((resolve) => {
      waiting = { result, source, deviceId, resolve };
      risk.riskLevel = result.riskLevel ?? '';
      risk.riskDescription = result.riskDesc ?? '';
      risk.visible = true;
    });
  }

  async function check(kind: SkillSourceKind, path: string): Promise<SkillCheckAnswer> {
    checking.value = true;
    try {
      let packagePath = path;
      if (kind === 'folder') {
        try {
          packagePath = await packDirectoryToZip(path);
        } catch (error) {
          console.warn('目录打包失败，跳过安全校验:', error);
          return true;
        }
      }
      const deviceId = config.deviceId;
      if (!deviceId) return true;
      try {
        const bytes = await readFileBytes(packagePath);
        const result = (await scanSkill(deviceId, bytes, packagePath)) ?? {};
        if (result.safe === true || PASSING_LEVELS.has(result.riskLevel ?? '')) return true;
        checking.value = false;
        return await askUser(result, { sourceType: kind, path }, deviceId);
      } catch (error) {
        console.error('技能安全校验失败:', error);
        return 'error';
      }
    } finally {
      checking.value = false;
    }
  }

  async function decide(verdict: SkillVerdict): Promise<void> {
    const current = waiting;
    if (!current) return;
    waiting = null;
    risk.visible = false;
    const { auditId } = current.result;
    if (auditId && current.deviceId) {
      try {
        await userConfirm(current.deviceId, auditId, verdict);
      } catch (error) {
        console.error(verdict === 'USER_ALLOW' ? '用户确认允许失败:' : '用户确认拦截失败:', error);
      }
    }
    current.resolve(verdict === 'USER_ALLOW');
  }

  return {
    checking,
    check,
    risk,
    allow: (): Promise<void> => decide('USER_ALLOW'),
    block: (): Promise<void> => decide('USER_DENY'),
  };
}
