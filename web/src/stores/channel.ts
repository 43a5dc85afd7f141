// The messaging channels of the current site: the bots of the three channel
// kinds, the bindings of their accounts to personas, and the site's personas.
// Every call goes to the remote site whenever the companion store has its URL.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { channelCallsFor, type BindingRecord, type BotRecord, type BotSwitch, type ChannelKind } from '../api/channelApi';
import { companionApi } from '../api/companionApi';
import type { Companion } from '../utils/companionRecord';
import { errorText } from '../utils/errors';
import { useCompanionStore } from './companion';

export const CHANNEL_KINDS: readonly ChannelKind[] = ['feishu', 'wecom', 'weixin'];

export type RowStatus = 'ready' | 'connecting' | 'error' | 'disabled' | 'unconfigured' | string;

/** What a row shows of its persona. */
export interface CompanionSummary {
  id: string;
  name: string;
  description: string;
  avatar?: string;
  isDefault: boolean;
}

/** One bot of one channel as the pages show it. */
export interface ChannelRow {
  channel: ChannelKind;
  botId: string;
  accountId: string;
  agentId: string;
  hasBinding: boolean;
  companion: CompanionSummary | null;
  enabled: boolean;
  configured: boolean;
  updatedAt?: number;
  source?: string;
  status: RowStatus;
  statusMessage?: string;
  baseUrl?: string;
}

export const STATUS_LABELS: Record<string, string> = {
  ready: '运行中',
  connecting: '连接中',
  error: '连接错误',
  disabled: '已停用',
  unconfigured: '未配置',
};

/** The label of a status and its CSS modifier, named after the status. */
export function statusLabel(status: string): { text: string; className: string } {
  return { text: STATUS_LABELS[status] ?? status, className: `channel-status--${status}` };
}

export const summaryOf = (persona: Companion): CompanionSummary => ({
  id: persona.id,
  name: persona.name,
  description: persona.description,
  avatar: persona.avatar,
  isDefault: persona.isDefault,
});

const trimmed = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

/** The account a bot is bound under: Feishu its app, WeCom its bot, WeChat its account. */
export function accountIdOf(channel: ChannelKind, bot: BotRecord): string {
  if (channel === 'feishu') return trimmed(bot.appId) || bot.botId;
  if (channel === 'weixin') return trimmed(bot.accountId) || bot.botId;
  return bot.botId;
}

function fallbackStatus(bot: BotRecord): RowStatus {
  if (bot.configured && bot.enabled) return 'connecting';
  if (bot.configured) return 'disabled';
  return 'unconfigured';
}

/** The rows of all channels, newest update first (a missing time counting as 0). */
export function computeRows(
  bots: Record<ChannelKind, BotRecord[]>,
  bindings: BindingRecord[],
  companions: CompanionSummary[],
): ChannelRow[] {
  const fallback = companions.find((c) => c.isDefault)?.id ?? '';
  const rows: ChannelRow[] = [];
  for (const channel of CHANNEL_KINDS) {
    for (const bot of bots[channel]) {
      const accountId = accountIdOf(channel, bot);
      const binding = bindings.find((b) => b.match?.channel === channel && b.match?.accountId === accountId);
      const agentId = binding?.avatarId ?? fallback;
      rows.push({
        channel,
        botId: bot.botId,
        accountId,
        agentId,
        hasBinding: binding !== undefined,
        companion: companions.find((c) => c.id === agentId) ?? null,
        enabled: bot.enabled === true,
        configured: bot.configured === true,
        updatedAt: bot.updatedAt,
        ...(channel !== 'weixin' ? { source: bot.source } : {}),
        status: bot.status?.status || fallbackStatus(bot),
        statusMessage: bot.status?.message,
        ...(channel === 'weixin' ? { baseUrl: bot.baseUrl } : {}),
      });
    }
  }
  return rows.sort((a, b) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0));
}

/** The switch body of a row's bot. */
export function switchBody(row: Pick<ChannelRow, 'channel' | 'accountId'>, enabled: boolean): BotSwitch {
  if (row.channel === 'feishu') return { appId: row.accountId, enabled };
  if (row.channel === 'wecom') return { botId: row.accountId, enabled };
  return { enabled };
}

export const useChannelStore = defineStore('channel', () => {
  const companionStore = useCompanionStore();
  const feishuBots = ref<BotRecord[]>([]);
  const wecomBots = ref<BotRecord[]>([]);
  const weixinBots = ref<BotRecord[]>([]);
  const bindings = ref<BindingRecord[]>([]);
  const avatars = ref<Companion[]>([]);
  const loading = ref(false);
  const lastError = ref<string | null>(null);

  const companions = computed(() => avatars.value.map(summaryOf));
  const botsOf = (channel: ChannelKind) => (channel === 'feishu' ? feishuBots : channel === 'wecom' ? wecomBots : weixinBots);
  const rows = computed(() =>
    computeRows({ feishu: feishuBots.value, wecom: wecomBots.value, weixin: weixinBots.value }, bindings.value, companions.value),
  );

  /** The calls of the current site. */
  const calls = () => channelCallsFor(companionStore.remoteUrl || null);

  const listBots = async (channel: ChannelKind): Promise<BotRecord[]> => {
    const answer = await calls().listBots(channel);
    return Array.isArray(answer?.bots) ? answer.bots : [];
  };

  const listBindings = async (): Promise<BindingRecord[]> => {
    const answer = await calls().listBindings();
    return Array.isArray(answer?.bindings) ? answer.bindings : [];
  };

  const listPersonas = (): Promise<Companion[]> => {
    const url = companionStore.remoteUrl;
    return url ? companionApi.listRemoteCompanions(url) : companionApi.listCompanions();
  };

  /** Fetches everything in parallel; each failed fetch gives an empty list and its text in `lastError`. */
  async function loadAll(): Promise<void> {
    loading.value = true;
    lastError.value = null;
    const failures: string[] = [];
    const settle = async <T>(fetch: () => Promise<T[]>): Promise<T[]> => {
      try {
        return await fetch();
      } catch (error) {
        failures.push(errorText(error));
        return [];
      }
    };
    try {
      const [feishu, wecom, weixin, bound, personas] = await Promise.all([
        settle(() => listBots('feishu')),
        settle(() => listBots('wecom')),
        settle(() => listBots('weixin')),
        settle(listBindings),
        settle(listPersonas),
      ]);
      feishuBots.value = feishu;
      wecomBots.value = wecom;
      weixinBots.value = weixin;
      bindings.value = bound;
      avatars.value = personas;
      if (failures.length > 0) lastError.value = failures.join('; ');
    } finally {
      loading.value = false;
    }
  }

  function patchBot(row: ChannelRow, change: Partial<BotRecord>): void {
    const list = botsOf(row.channel);
    list.value = list.value.map((bot) => (bot.botId === row.botId ? { ...bot, ...change } : bot));
  }

  async function refreshRow(row: ChannelRow): Promise<void> {
    try {
      const status = await calls().getBotStatus(row.channel, row.botId);
      patchBot(row, { status: status ?? undefined });
    } catch (error) {
      console.warn('refreshRow failed', row, error);
    }
  }

  async function toggleRow(row: ChannelRow, enabled: boolean): Promise<void> {
    await calls().toggleBotConfig(row.channel, row.botId, switchBody(row, enabled));
    await refreshRow(row);
    patchBot(row, { enabled });
  }

  /** Removes the row's binding first (it stays removed when the bot's deletion fails), then the bot. */
  async function deleteRow(row: ChannelRow): Promise<void> {
    const site = calls();
    if (row.hasBinding) {
      await site.removeBinding(row.channel, row.accountId);
      bindings.value = bindings.value.filter((b) => !(b.match.channel === row.channel && b.match.accountId === row.accountId));
    }
    await site.deleteBotConfig(row.channel, row.botId);
    const list = botsOf(row.channel);
    list.value = list.value.filter((bot) => bot.botId !== row.botId);
  }

  async function upsertBinding(avatarId: string, channel: ChannelKind, accountId: string): Promise<void> {
    const binding: BindingRecord = { avatarId, match: { channel, accountId } };
    await calls().upsertBinding(binding);
    const index = bindings.value.findIndex((b) => b.match.channel === channel && b.match.accountId === accountId);
    bindings.value = index >= 0 ? bindings.value.map((b, i) => (i === index ? binding : b)) : [...bindings.value, binding];
  }

  const filterRows = (avatarId?: string, channel?: ChannelKind): ChannelRow[] =>
    rows.value.filter((row) => (!avatarId || row.agentId === avatarId) && (!channel || row.channel === channel));

  const getAvatarById = (id: string): Companion | undefined => avatars.value.find((persona) => persona.id === id);

  return {
    feishuBots,
    wecomBots,
    weixinBots,
    bindings,
    avatars,
    companions,
    loading,
    lastError,
    rows,
    loadAll,
    refreshRow,
    toggleRow,
    deleteRow,
    upsertBinding,
    filterRows,
    getAvatarById,
    calls,
  };
});
