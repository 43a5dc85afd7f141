// The gradient avatars a new persona gets: an avatar value "gradient_N" names one.

export interface AvatarGradient {
  id: string;
  from: string;
  to: string;
}

export const AVATAR_GRADIENTS: readonly AvatarGradient[] = [
  { id: 'gradient_1', from: '#FF78B2', to: '#7366FF' },
  { id: 'gradient_2', from: '#AFDDFE', to: '#3342F7' },
  { id: 'gradient_3', from: '#64E8DE', to: '#8A64EB' },
  { id: 'gradient_4', from: '#FFCDA5', to: '#EE4D5F' },
  { id: 'gradient_5', from: '#FF9897', to: '#F650A0' },
];

const GRADIENT_PREFIX = 'gradient_';

/** One of the five, at random. */
export function randomGradient(random: () => number = Math.random): AvatarGradient {
  const at = Math.min(AVATAR_GRADIENTS.length - 1, Math.floor(random() * AVATAR_GRADIENTS.length));
  return AVATAR_GRADIENTS[at]!;
}

export const findGradient = (id: string): AvatarGradient | undefined => AVATAR_GRADIENTS.find((g) => g.id === id);

export const gradientBackground = (gradient: AvatarGradient): string =>
  `linear-gradient(135deg, ${gradient.from} 0%, ${gradient.to} 100%)`;

/** Whether an avatar value names a gradient (known or not) rather than a picture. */
export const isGradientId = (avatar: unknown): avatar is string => typeof avatar === 'string' && avatar.startsWith(GRADIENT_PREFIX);

/** The background for an avatar value; empty when it is no gradient id or names no known gradient. */
export function avatarBackground(avatar: unknown): string {
  if (!isGradientId(avatar)) return '';
  const gradient = findGradient(avatar);
  return gradient ? gradientBackground(gradient) : '';
}
