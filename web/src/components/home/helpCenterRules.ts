// What the plan badge shows, as pure functions of the balance store's figures.
import type { AiProvider, UsageInfo } from '../../stores/balance';
import { planRefreshText } from '../../utils/planRefreshText';
import { formatNumber, usagePercent } from '../../views/setting/usageFormat';

/** Paid mode: a provider is selected, it is not the free enterprise pool, and the plan is ordered. */
export const isPaidMode = (selectedProvider: string, providerType: string, isOrdered: boolean): boolean =>
  selectedProvider !== '' && providerType !== 'FREE' && isOrdered;

/** The selected provider's name, or "" when the list does not hold it. */
export const providerNameOf = (providers: readonly AiProvider[], selected: string): string =>
  providers.find((p) => p.provider === selected)?.providerName ?? '';

export const BAR_RED = 'rgb(230, 58, 46)';
export const BAR_BLUE = 'rgb(26, 106, 255)';

export interface UsageBlock {
  title: string;
  /** The refresh text, or the note that nothing was used in this period. */
  note: string;
  percent: number;
  color: string;
  counts: string;
}

const periods = [
  [' 近5小时用量 ', 'day'],
  [' 近1周用量 ', 'week'],
  [' 近1月用量 ', 'month'],
] as const;

/** The three usage blocks of paid mode: day, week and month. */
export function usageBlocks(usage: UsageInfo): UsageBlock[] {
  return periods.map(([title, period]) => {
    const used = usage[`${period}UsedCount`];
    const initial = usage[`${period}InitCount`];
    const percent = usagePercent(used, initial);
    return {
      title,
      note: !used ? ' (当前时段暂无用量) ' : planRefreshText(usage[`${period}RefreshTime`]),
      percent,
      color: percent > 90 ? BAR_RED : BAR_BLUE,
      counts: `${formatNumber(used)}/${formatNumber(initial)}`,
    };
  });
}
