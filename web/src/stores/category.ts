// The market's skill categories: fetched once per run, then looked up by code.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { skillsMarketApi, type SkillCategory } from '../api/skillsMarket';

export interface CategoryOption {
  label: string;
  value: string;
}

export const useCategoryStore = defineStore('category', () => {
  const categories = ref<SkillCategory[]>([]);
  const loaded = ref(false);

  // No prototype: a code such as "constructor" or "__proto__" is a key like any other.
  const categoryMap = computed(() => {
    const map: Record<string, string> = Object.create(null) as Record<string, string>;
    for (const { code, name } of categories.value) map[code] = name;
    return map;
  });
  const categoryOptions = computed<CategoryOption[]>(() =>
    categories.value.map(({ code, name }) => ({ label: name, value: code })),
  );
  const categoryFilterOptions = computed<CategoryOption[]>(() => [
    { value: 'all', label: '全部类别' },
    ...categoryOptions.value,
  ]);

  /** "" for no code, the name of a known one, the code itself otherwise. */
  function getCategoryName(code: string | null | undefined): string {
    if (!code) return '';
    return Object.hasOwn(categoryMap.value, code) ? categoryMap.value[code]! : code;
  }

  /** Fetches the list unless it is loaded; a failure leaves it unloaded for the next call. */
  async function loadCategories(): Promise<void> {
    if (loaded.value) return;
    try {
      const answer = await skillsMarketApi.getCategories();
      categories.value = Array.isArray(answer) ? answer : [];
      loaded.value = true;
    } catch (error) {
      console.warn('获取技能分类列表失败:', error);
    }
  }

  return { categories, loaded, categoryMap, categoryOptions, categoryFilterOptions, getCategoryName, loadCategories };
});
