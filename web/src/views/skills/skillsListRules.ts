// The skills page's list rules: the request members per filter state, the market rows'
// added members, and when a tab has more pages.
import type { InstalledSkillInfo, SkillsListQuery } from '../../api/skills';
import type { MarketListRequest, MarketSkill } from '../../api/skillsMarket';

/** Rows per page on both tabs. */
export const PAGE_SIZE = 50;

export type SourceFilter = 'all' | 'OFFICIAL' | 'USER_SHARE';
export type InstallFilter = 'all' | 'added' | 'not-added';
export type UseFilter = 'all' | 'enabled' | 'disabled';
export type MySubTab = 'installed' | 'imported';

export interface MarketFilters {
  source: SourceFilter;
  category: string;
  installStatus: InstallFilter;
  search: string;
}

export interface LocalFilters {
  subTab: MySubTab;
  useStatus: UseFilter;
  search: string;
}

/** A market row with the members the page adds. */
export type MarketRow = MarketSkill & { updated_time?: number | string; showUpdate: boolean };

export function marketListRequest(filters: MarketFilters, pageNo: number, skillIds: string[]): MarketListRequest {
  return {
    pageNo,
    pageSize: PAGE_SIZE,
    keyword: filters.search.trim(),
    category: filters.category === 'all' ? undefined : filters.category,
    source: filters.source === 'all' ? undefined : filters.source,
    installed: filters.installStatus === 'all' ? undefined : filters.installStatus === 'added',
    skillIds,
  };
}

export function localListRequest(filters: LocalFilters, pageNo: number): SkillsListQuery {
  const search = filters.search.trim();
  return {
    search: search === '' ? undefined : search,
    isEnabled: filters.useStatus === 'all' ? undefined : filters.useStatus === 'enabled',
    isBuiltin: filters.subTab === 'installed',
    pageNo,
    pageSize: PAGE_SIZE,
  };
}

/** The rows with `updated_time` and `showUpdate`: installed under the row's id with another version (the last entry of an id counts). */
export function toMarketRows(rows: MarketSkill[], installed: InstalledSkillInfo[]): MarketRow[] {
  const versions = new Map<string, string>();
  for (const entry of installed) versions.set(entry.id, entry.version);
  return rows.map((row) => {
    const version = versions.get(row.id);
    return { ...row, updated_time: row.updatedTime, showUpdate: version !== undefined && version !== row.version };
  });
}

/** Whether pages beyond those loaded exist. */
export function hasMorePages(total: number, pagesLoaded: number): boolean {
  return Math.ceil(total / PAGE_SIZE) > pagesLoaded;
}

/** The line below the "我的技能" cards: more to scroll for, all loaded, or none. */
export function footerLine(total: number, pagesLoaded: number, shown: number): string {
  if (hasMorePages(total, pagesLoaded) && shown >= PAGE_SIZE) return ' 下拉加载更多 ';
  if (!hasMorePages(total, pagesLoaded) && shown < total) return ' 已加载全部 ';
  return '';
}
