// Provider pools and usage figures, filled from the cloud; read by the usage
// and account pages and the home shell's plan badge.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { API_BASE_URL, httpClient } from '../api/httpClient';
import { useConfigStore } from './config';

export type ProviderType = 'DEFAULT' | 'VANTOR' | 'FREE';

export interface AiProvider {
  provider: string;
  providerName: string;
  providerType: ProviderType | string;
}

export interface UsageInfo {
  dayUsedCount: number;
  dayInitCount: number;
  dayRefreshTime: number;
  weekUsedCount: number;
  weekInitCount: number;
  weekRefreshTime: number;
  monthUsedCount: number;
  monthInitCount: number;
  monthRefreshTime: number;
  isOrdered: boolean;
  isAutoRew: boolean;
  expireTime: string;
  instanceId: string;
  resourceStatus: string;
  planName: string;
}

const counters = [
  'dayUsedCount',
  'dayInitCount',
  'dayRefreshTime',
  'weekUsedCount',
  'weekInitCount',
  'weekRefreshTime',
  'monthUsedCount',
  'monthInitCount',
  'monthRefreshTime',
] as const;

export function initialUsageInfo(): UsageInfo {
  return {
    dayUsedCount: 0,
    dayInitCount: 0,
    dayRefreshTime: 0,
    weekUsedCount: 0,
    weekInitCount: 0,
    weekRefreshTime: 0,
    monthUsedCount: 0,
    monthInitCount: 0,
    monthRefreshTime: 0,
    isOrdered: false,
    isAutoRew: false,
    expireTime: '',
    instanceId: '',
    resourceStatus: '',
    planName: '',
  };
}

type PlanRecord = Partial<Record<(typeof counters)[number], number>> & {
  autoRenew?: boolean;
  expireTime?: string;
  instanceId?: string;
  resourceStatus?: string;
  chaGroupName?: string;
};

export const useBalanceStore = defineStore('balance', () => {
  const balanceInfo = ref({ remainTokens: 0, totalTokens: 0, expireTime: '' });
  const usageInfo = ref<UsageInfo>(initialUsageInfo());
  const enterpriseUsage = ref({ totalCalls: 0, totalTokens: 0 });
  const aiProviders = ref<AiProvider[]>([]);
  const selectedProvider = ref('');
  const selectedProviderType = computed(
    () => aiProviders.value.find((p) => p.provider === selectedProvider.value)?.providerType ?? '',
  );

  async function setBalanceInfo(): Promise<void> {
    try {
      const answer = await httpClient.get<Partial<typeof balanceInfo.value>>('/credits/exp-credit', undefined, API_BASE_URL);
      balanceInfo.value = {
        remainTokens: answer?.remainTokens ?? 0,
        totalTokens: answer?.totalTokens ?? 0,
        expireTime: answer?.expireTime ?? '',
      };
    } catch (error) {
      console.error('获取余额信息失败', error);
    }
  }

  function resetUserInfo(): void {
    usageInfo.value = initialUsageInfo();
  }

  async function setUsageInfo(poolId = ''): Promise<void> {
    try {
      const path = poolId ? `/subscriptions/vantors/${encodeURIComponent(poolId)}` : '/subscriptions/vantor';
      const answer = await httpClient.get<PlanRecord | PlanRecord[]>(path, undefined, API_BASE_URL);
      let record: PlanRecord | undefined;
      if (Array.isArray(answer)) {
        if (answer.length === 0) {
          resetUserInfo();
          return;
        }
        record = answer[0];
      } else {
        record = answer;
      }
      if (!record) return;
      const next = initialUsageInfo();
      for (const key of counters) next[key] = record[key] ?? 0;
      next.isOrdered = true;
      next.isAutoRew = record.autoRenew === true;
      next.expireTime = record.expireTime ?? '';
      next.instanceId = record.instanceId ?? '';
      next.resourceStatus = record.resourceStatus ?? '';
      next.planName = record.chaGroupName || '';
      usageInfo.value = next;
    } catch (error) {
      console.error('获取vantor用量失败', error);
    }
  }

  async function getEnterpriceUsage(poolId: string): Promise<void> {
    try {
      const answer = await httpClient.get<{ totalCalls?: number; totalTokens?: number }>(
        `/subscriptions/free-usages/${encodeURIComponent(poolId)}`,
        undefined,
        API_BASE_URL,
      );
      enterpriseUsage.value = { totalCalls: answer?.totalCalls ?? 0, totalTokens: answer?.totalTokens ?? 0 };
    } catch (error) {
      console.error('获取getEnterpriceUsage失败', error);
    }
  }

  function setSelectedProvider(poolId: string): void {
    selectedProvider.value = poolId;
  }

  async function setAiProviders(): Promise<void> {
    let answer: unknown;
    try {
      answer = await httpClient.get<AiProvider[]>('/subscriptions/ai-providers', undefined, API_BASE_URL);
    } catch (error) {
      console.error('获取AI提供方列表失败', error);
      return;
    }
    if (!Array.isArray(answer)) return;
    aiProviders.value = answer as AiProvider[];
    if (answer.length === 0) return;
    const config = useConfigStore();
    const stored = config.config?.aiProvider;
    if (stored && aiProviders.value.some((p) => p.provider === stored)) {
      selectedProvider.value = stored;
      return;
    }
    selectedProvider.value = aiProviders.value[0]!.provider;
    try {
      await config.updateConfig({ aiProvider: selectedProvider.value });
    } catch (error) {
      console.error('回写aiProvider到config.json失败', error);
    }
  }

  return {
    balanceInfo,
    usageInfo,
    enterpriseUsage,
    aiProviders,
    selectedProvider,
    selectedProviderType,
    setBalanceInfo,
    setUsageInfo,
    getEnterpriceUsage,
    setAiProviders,
    setSelectedProvider,
    resetUserInfo,
  };
});
