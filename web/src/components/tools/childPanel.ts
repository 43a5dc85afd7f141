// Child conversation panels nest at most three deep.

/** Deepest nesting (0 at the top) at which a call still gets a panel of its own. */
export const MAX_PANEL_DEPTH = 2;

/** Whether a call naming the child conversation `childId` shows its panel at `depth`. */
export function childPanelShown(childId: string, depth: number): boolean {
  return childId !== '' && depth <= MAX_PANEL_DEPTH;
}
