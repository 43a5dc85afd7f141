// Texts of the kit's components. "zh-CN" is built in; other languages may be
// provided on the global object "Vexlo/locale".

export interface KitLocale {
  select: { placeholder: string; noMatch: string; loading: string; noData: string };
  table: {
    noDataText: string;
    noFilteredDataText: string;
    confirmFilter: string;
    resetFilter: string;
    clearFilter: string;
    sumText: string;
  };
  modal: { okText: string; cancelText: string };
  poptip: { okText: string; cancelText: string };
  page: {
    prev: string;
    next: string;
    total: string;
    item: string;
    items: string;
    prev5: string;
    next5: string;
    page: string;
    goto: string;
    p: string;
  };
  datepicker: {
    selectDate: string;
    selectTime: string;
    startTime: string;
    endTime: string;
    clear: string;
    ok: string;
    justNow: string;
    /** A typed time that names none: {text} is what was typed, {range} the times allowed. */
    invalidTime: string;
    datePanelLabel: string;
    months: string[];
    weeks: string[];
    firstDayOfWeek: string;
  };
}

export const zhCN: KitLocale = {
  select: { placeholder: '请选择', noMatch: '无匹配数据', loading: '加载中', noData: '暂无数据' },
  table: {
    noDataText: '暂无数据',
    noFilteredDataText: '暂无筛选结果',
    confirmFilter: '筛选',
    resetFilter: '重置',
    clearFilter: '全部',
    sumText: '合计',
  },
  modal: { okText: '确定', cancelText: '取消' },
  poptip: { okText: '确定', cancelText: '取消' },
  page: {
    prev: '上一页',
    next: '下一页',
    total: '共',
    item: '条',
    items: '条',
    prev5: '向前 5 页',
    next5: '向后 5 页',
    page: '条/页',
    goto: '跳至',
    p: '页',
  },
  datepicker: {
    selectDate: '选择日期',
    selectTime: '选择时间',
    startTime: '开始时间',
    endTime: '结束时间',
    clear: '清空',
    ok: '确定',
    justNow: '此刻',
    invalidTime: '“{text}”不是有效的时间，请输入 {range} 之间的时间',
    datePanelLabel: '[yyyy年] [m月]',
    months: Array.from({ length: 12 }, (_, i) => `${i + 1} 月`),
    weeks: ['日', '一', '二', '三', '四', '五', '六'],
    firstDayOfWeek: '0',
  },
};

let current: KitLocale = zhCN;

/** Switches the kit's language; a language that is not loaded keeps the current one. */
export function useLocale(lang: string): void {
  if (lang === 'zh-CN') {
    current = zhCN;
    return;
  }
  const packs = (globalThis as Record<string, unknown>)['Vexlo/locale'] as Record<string, KitLocale> | undefined;
  const pack = packs?.[lang];
  if (!pack) {
    console.warn(`The ${lang} language pack is not loaded.`);
    return;
  }
  current = pack;
}

/** The texts in force. */
export function locale(): KitLocale {
  return current;
}
