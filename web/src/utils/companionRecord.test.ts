import { describe, expect, it } from 'vitest';
import { AVATAR_GRADIENTS, avatarBackground, findGradient, isGradientId, randomGradient } from './avatarGradients';
import { boosted, toAvatarBody, toCompanion, toPinBody, type Companion } from './companionRecord';

describe('persona records', () => {
  it('maps an engine record, a missing identity giving empty texts', () => {
    expect(
      toCompanion({ id: 'avt_1', displayName: '研究员', briefIntro: '查资料', emoji: 'gradient_2', isPinned: true }, 1700),
    ).toEqual({
      id: 'avt_1',
      name: '研究员',
      description: '查资料',
      nickname: { callHim: '', callMe: '' },
      setting: '',
      avatar: 'gradient_2',
      isPinned: true,
      isDefault: false,
      welcomeMessage: '',
      skills: [],
      createdAt: 1700,
      sessionIds: [],
    });
    const builtIn = toCompanion({ id: 'default', displayName: 'T', identity: { name: '小T', userName: '老板', soulProfile: '认真' }, default: true });
    expect(builtIn).toMatchObject({ nickname: { callHim: '小T', callMe: '老板' }, setting: '认真', isDefault: true, isPinned: false });
    expect(builtIn).not.toHaveProperty('avatar');
  });

  it('builds the bodies: identity always with three texts, no emoji without an avatar, a pin alone', () => {
    const persona = toCompanion({ id: 'avt_1', displayName: '研究员', briefIntro: '查资料' });
    expect(toAvatarBody(persona)).toEqual({
      displayName: '研究员',
      briefIntro: '查资料',
      identity: { name: '', userName: '', soulProfile: '' },
    });
    expect(toAvatarBody({ ...persona, avatar: 'gradient_4' })).toMatchObject({ emoji: 'gradient_4' });
    expect(toPinBody(true)).toEqual({ isPinned: true });
  });

  const list = (pins: Record<string, boolean>): Companion[] =>
    Object.entries(pins).map(([id, isPinned]) => ({ ...toCompanion({ id }), isPinned }));

  it.each([
    ['D', ['A', 'B', 'D', 'C']],
    ['B', ['B', 'A', 'C', 'D']],
    ['C', ['A', 'B', 'C', 'D']],
    ['Z', ['A', 'B', 'C', 'D']],
  ])('boosting %s in A, B (pinned), C, D gives %j', (id, order) => {
    expect(boosted(list({ A: true, B: true, C: false, D: false }), id).map((c) => c.id)).toEqual(order);
  });

  it('boosts an unpinned persona to the end when all others are pinned', () => {
    expect(boosted(list({ A: true, X: false, B: true }), 'X').map((c) => c.id)).toEqual(['A', 'B', 'X']);
  });
});

describe('gradient avatars', () => {
  it.each([
    ['gradient_1', 'linear-gradient(135deg, #FF78B2 0%, #7366FF 100%)'],
    ['gradient_5', 'linear-gradient(135deg, #FF9897 0%, #F650A0 100%)'],
    ['gradient_6', ''],
    ['https://example.com/a.png', ''],
    [undefined, ''],
  ])('%s has the background %j', (avatar, background) => {
    expect(avatarBackground(avatar)).toBe(background);
  });

  it('tells gradient ids by their prefix, and picks every one of the five', () => {
    expect([isGradientId('gradient_6'), isGradientId('http://x/gradient_1'), isGradientId(undefined)]).toEqual([true, false, false]);
    const picks = [0, 0.2, 0.4, 0.6, 0.99].map((r) => randomGradient(() => r).id);
    expect(picks).toEqual(AVATAR_GRADIENTS.map((g) => g.id));
    expect(findGradient('gradient_3')?.to).toBe('#8A64EB');
  });
});
