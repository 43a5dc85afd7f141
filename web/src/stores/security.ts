// The cloud security guard of the current site: its switch, its latest records and the
// personas it knows. No operation rejects: each logs its own failure and falls back, and
// without an id for the site nothing is sent.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import {
  getAvatars,
  getGuardLogs,
  getOverview,
  getSettings,
  putSettings,
  type OverviewAnswer,
  type SecurityLogRecord,
  type SecurityOverview,
  type SecurityPersona,
  type SecuritySite,
} from '../api/security';
import { displayAuditContent, formatSecurityTime } from '../utils/securityTables';
import { useCompanionStore } from './companion';
import { useConfigStore } from './config';

export type ShownLogRecord = SecurityLogRecord & { displayAuditContent: string };

export interface SecurityLogPage {
  totalSize: number;
  data: ShownLogRecord[];
}

const RECENT_HOURS = 168;

const shown = (rows: SecurityLogRecord[] | undefined): ShownLogRecord[] =>
  (rows ?? []).map((row) => ({ ...row, displayAuditContent: displayAuditContent(row) }));

/** The remote answer may carry the pass count as `paasCount`; the local one is used as it comes. */
export function overviewOf(answer: OverviewAnswer | undefined, remote: boolean): SecurityOverview {
  if (!remote) return (answer ?? { totalCount: 0, passCount: 0, riskCount: 0 }) as SecurityOverview;
  return {
    totalCount: answer?.totalCount ?? 0,
    passCount: answer?.paasCount ?? answer?.passCount ?? 0,
    riskCount: answer?.riskCount ?? 0,
  };
}

export const useSecurityStore = defineStore('security', () => {
  const companion = useCompanionStore();
  const config = useConfigStore();

  const securityEnabled = ref(true);
  const recentRecords = ref<ShownLogRecord[]>([]);
  const avatars = ref<SecurityPersona[]>([]);
  const loading = ref(false);

  const isProtected = computed(() => securityEnabled.value);
  const isRemote = computed(() => companion.siteType !== 'local');

  /** The current site, or null when its id is not known. */
  function site(): SecuritySite | null {
    const remote = isRemote.value;
    const id = remote ? companion.siteType : config.deviceId;
    return id ? { remote, id } : null;
  }

  async function loadSecuritySettings(): Promise<void> {
    const current = site();
    if (!current) {
      securityEnabled.value = true;
      console.warn(
        isRemote.value
          ? '[securityStore] 远端模式下 sandboxId 为空，跳过加载安全防护配置'
          : '[securityStore] 本地模式下 deviceId 为空，跳过加载安全防护配置',
      );
      return;
    }
    if (current.remote) console.log('[securityStore] 加载远端安全防护配置, sandboxId:', current.id);
    try {
      const settings = await getSettings(current);
      if (typeof settings?.enabled === 'boolean') securityEnabled.value = settings.enabled;
    } catch (error) {
      console.error('加载安全防护配置失败:', error);
    }
  }

  async function toggleSecurity(enabled: boolean): Promise<boolean> {
    const current = site();
    if (!current) {
      securityEnabled.value = enabled;
      return securityEnabled.value;
    }
    try {
      if (await putSettings(current, enabled)) securityEnabled.value = enabled;
    } catch (error) {
      console.error('切换安全防护开关失败:', error);
    }
    return securityEnabled.value;
  }

  async function loadRecentRecords(): Promise<void> {
    const current = site();
    if (!current) {
      recentRecords.value = [];
      return;
    }
    const now = new Date();
    const since = new Date(now.getTime() - RECENT_HOURS * 3_600_000);
    try {
      const page = await getGuardLogs(current, {
        pageNo: 1,
        pageSize: 3,
        startTime: formatSecurityTime(since),
        endTime: formatSecurityTime(now),
      });
      recentRecords.value = shown(page?.dataRows);
    } catch (error) {
      console.error('加载最近防护记录失败:', error);
      recentRecords.value = [];
    }
  }

  async function loadAvatars(): Promise<void> {
    const current = site();
    if (!current) {
      avatars.value = [];
      return;
    }
    try {
      avatars.value = (await getAvatars(current)) ?? [];
    } catch (error) {
      console.error('加载分身列表失败:', error);
      avatars.value = [];
    }
  }

  async function fetchLogOverview(startTime: string, endTime: string): Promise<SecurityOverview> {
    const current = site();
    if (!current) return { totalCount: 0, passCount: 0, riskCount: 0 };
    try {
      return overviewOf(await getOverview(current, startTime, endTime), current.remote);
    } catch (error) {
      console.error('加载日志概览失败:', error);
      return { totalCount: 0, passCount: 0, riskCount: 0 };
    }
  }

  async function fetchSecurityLogs(
    pageNo: number,
    pageSize: number,
    startTime?: string,
    endTime?: string,
    riskTypeList: string[] = [],
    riskLevelList: string[] = [],
    avatarIdList: string[] = [],
    auditResultList: string[] = [],
  ): Promise<SecurityLogPage> {
    const current = site();
    if (!current) return { totalSize: 0, data: [] };
    loading.value = true;
    try {
      // Times and filters go only when set: an empty list would filter everything out.
      const query = {
        pageNo,
        pageSize,
        ...(startTime ? { startTime } : {}),
        ...(endTime ? { endTime } : {}),
        ...(riskTypeList.length ? { riskTypeList } : {}),
        ...(riskLevelList.length ? { riskLevelList } : {}),
        ...(avatarIdList.length ? { avatarIdList } : {}),
        ...(auditResultList.length ? { auditResultList } : {}),
      };
      const page = await getGuardLogs(current, query);
      return { totalSize: page?.totalSize ?? 0, data: shown(page?.dataRows) };
    } catch (error) {
      console.error('加载安全日志失败:', error);
      return { totalSize: 0, data: [] };
    } finally {
      loading.value = false;
    }
  }

  return {
    securityEnabled,
    recentRecords,
    avatars,
    loading,
    isProtected,
    isRemote,
    loadSecuritySettings,
    toggleSecurity,
    loadRecentRecords,
    loadAvatars,
    fetchLogOverview,
    fetchSecurityLogs,
  };
});
