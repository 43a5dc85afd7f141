import { describe, expect, it } from 'vitest';
import { toCompanion } from '../../utils/companionRecord';
import { appendMissing, filterCompanions, groupSearchHits, selectionBox, toSessionEntries, type SessionEntry } from './leftMenuRules';

const entry = (id: string, name: string, avatarId?: string): SessionEntry => ({ id, name, directory: '/w', updatedAt: 1, isEdit: false, ...(avatarId ? { avatarId } : {}) });

describe('sidebar lists', () => {
  it('reads conversation records: the update time, or the listing time without one', () => {
    const entries = toSessionEntries(
      [
        { id: 'ses_1', title: '周报', directory: '/w', avatarId: 'default', taskId: 'tsk_1', time: { updated: 42 } },
        { id: 'ses_2', title: '草稿', directory: '/w' },
        { title: 'no id' },
      ],
      1000,
    );
    expect(entries).toEqual([
      { id: 'ses_1', name: '周报', directory: '/w', avatarId: 'default', taskId: 'tsk_1', updatedAt: 42, isEdit: false },
      { id: 'ses_2', name: '草稿', directory: '/w', updatedAt: 1000, isEdit: false },
    ]);
    expect(toSessionEntries({ error: 'x' })).toEqual([]);
  });

  it('groups search hits by persona in order of first hit, leaving hits without one out of every group', () => {
    const hits = [entry('s1', 'a', 'p2'), entry('s2', 'b'), entry('s3', 'c', 'p1'), entry('s4', 'd', 'p2')];
    const { byCompanion, order } = groupSearchHits(hits);
    expect(order).toEqual(['p2', 'p1']);
    expect(byCompanion).toEqual({ p2: [hits[0], hits[3]], p1: [hits[2]] });
    // The history list takes every hit it lacks, the one without a persona too.
    expect(appendMissing([hits[0]!], hits).map((e) => e.id)).toEqual(['s1', 's2', 's3', 's4']);
  });

  it('gives the entries the history list holds the names of a later listing, except one being renamed', () => {
    const held = [entry('s1', '新会话'), { ...entry('s2', '改名中'), isEdit: true }, entry('s3', '周报')];
    const listed = [entry('s3', '周报'), entry('s1', '你好'), entry('s2', '旧名'), entry('s4', '新的')];
    expect(appendMissing(held, listed).map((e) => [e.id, e.name])).toEqual([
      ['s1', '你好'],
      ['s2', '改名中'],
      ['s3', '周报'],
      ['s4', '新的'],
    ]);
  });

  it.each([
    ['', ['default', 'avt_r', 'avt_w']],
    ['研究', ['avt_r']],
    ['PAPER', ['avt_r']],
    ['周报', ['avt_w']],
    ['无此', []],
  ])('the search %j shows %j', (search, ids) => {
    const personas = [
      toCompanion({ id: 'default', displayName: 'Tarnwick', briefIntro: '你的工作搭子' }),
      toCompanion({ id: 'avt_r', displayName: '研究员', briefIntro: 'Reads papers' }),
      toCompanion({ id: 'avt_w', displayName: '写手', briefIntro: '' }),
    ];
    const loaded = { avt_w: [entry('s1', '本周周报', 'avt_w')] };
    expect(filterCompanions(personas, search, loaded).map((c) => c.id)).toEqual(ids);
  });

  it.each([
    [0, 3, { checked: false, indeterminate: false, label: '选择全部' }],
    [2, 3, { checked: false, indeterminate: true, label: '已选中 2 条' }],
    [3, 3, { checked: true, indeterminate: false, label: '已选中 3 条' }],
  ])('%i of %i checked shows %j', (checked, total, box) => {
    expect(selectionBox(checked, total)).toEqual(box);
  });
});
