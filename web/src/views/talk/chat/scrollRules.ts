// How the conversation view follows its content while the user scrolls.

export interface ScrollFacts {
  previousTop: number;
  top: number;
  scrollHeight: number;
  clientHeight: number;
}

/** Scrolling up by more than this stops following the answer. */
const UP_DISTANCE = 10;
/** Ending closer than this to the bottom follows it again. */
const FOLLOW_DISTANCE = 100;
/** Beyond this distance from the bottom the scroll-to-bottom button shows. */
const BUTTON_DISTANCE = 300;

export function afterScroll(facts: ScrollFacts, autoFollow: boolean): { autoFollow: boolean; showButton: boolean } {
  const fromBottom = facts.scrollHeight - facts.top - facts.clientHeight;
  let follow = autoFollow;
  if (facts.previousTop - facts.top > UP_DISTANCE) follow = false;
  if (fromBottom < FOLLOW_DISTANCE) follow = true;
  return { autoFollow: follow, showButton: fromBottom > BUTTON_DISTANCE };
}

/** The conversation view's share of the content width, in percent, for a pointer at `x`. */
export function dividerPercent(x: number, bodyLeft: number, bodyWidth: number): number {
  if (bodyWidth <= 0) return 45;
  const percent = ((x - bodyLeft) / bodyWidth) * 100;
  return Math.min(60, Math.max(42, percent));
}
