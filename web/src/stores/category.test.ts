// Category names by code: codes are outside text, so a code that happens to name a member of
// every object ("constructor", "__proto__") must come back as itself, or as its listed name.
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { useCategoryStore } from './category';

beforeEach(() => setActivePinia(createPinia()));

describe('getCategoryName', () => {
  it.each([
    ['', ''],
    ['dev', '开发工具'],
    ['__proto__', '原型分类'],
    ['constructor', 'constructor'],
    ['toString', 'toString'],
    ['hasOwnProperty', 'hasOwnProperty'],
    ['unknown', 'unknown'],
  ])('"%s" reads "%s"', (code, name) => {
    const store = useCategoryStore();
    store.categories = [
      { code: 'dev', name: '开发工具' },
      { code: '__proto__', name: '原型分类' },
    ];
    expect(store.getCategoryName(code)).toBe(name);
  });
});
