// Placement of pop-ups next to their anchor. Inline pop-ups are placed by CSS
// against their wrapper; pop-ups moved to the top level of the page get fixed
// coordinates from the anchor's box.

export type Placement =
  | 'top'
  | 'top-start'
  | 'top-end'
  | 'bottom'
  | 'bottom-start'
  | 'bottom-end'
  | 'left'
  | 'left-start'
  | 'left-end'
  | 'right'
  | 'right-start'
  | 'right-end';

/** Fixed-position style for a pop-up at `placement` of the anchor box, `gap` pixels away. */
export function fixedPlacement(anchor: DOMRect, placement: Placement, gap = 8): Record<string, string> {
  const [side, align] = placement.split('-') as [string, string | undefined];
  const style: Record<string, string> = { position: 'fixed' };
  const horizontal = (): void => {
    if (align === 'start') style.left = `${anchor.left}px`;
    else if (align === 'end') style.left = `${anchor.right}px`;
    else style.left = `${anchor.left + anchor.width / 2}px`;
    style.transform = align === 'end' ? 'translateX(-100%)' : align === 'start' ? '' : 'translateX(-50%)';
  };
  const vertical = (): void => {
    if (align === 'start') style.top = `${anchor.top}px`;
    else if (align === 'end') style.top = `${anchor.bottom}px`;
    else style.top = `${anchor.top + anchor.height / 2}px`;
    style.transform = align === 'end' ? 'translateY(-100%)' : align === 'start' ? '' : 'translateY(-50%)';
  };
  if (side === 'top') {
    horizontal();
    style.top = `${anchor.top - gap}px`;
    style.transform = `${style.transform} translateY(-100%)`.trim();
  } else if (side === 'bottom') {
    horizontal();
    style.top = `${anchor.bottom + gap}px`;
  } else if (side === 'left') {
    vertical();
    style.left = `${anchor.left - gap}px`;
    style.transform = `${style.transform} translateX(-100%)`.trim();
  } else {
    vertical();
    style.left = `${anchor.right + gap}px`;
  }
  return style;
}
