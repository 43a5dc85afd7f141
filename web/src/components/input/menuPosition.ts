// Where the slash menu floats: under the text box at its left edge, kept inside
// the window, and above the box when there is more room there.

export const MENU_WIDTH = 360;
export const MENU_HEIGHT = 400;
/** Gap between the box and the menu. */
export const MENU_GAP = 4;
/** Least distance to the window's right and bottom edges. */
export const MENU_MARGIN = 20;

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

/** The menu's top-left corner in window coordinates. */
export function menuPosition(position: Point, inputRect: Rect | null, windowWidth: number, windowHeight: number): Point {
  let x = position.x;
  if (x + MENU_WIDTH > windowWidth - MENU_MARGIN) x = windowWidth - MENU_MARGIN - MENU_WIDTH;
  let y = position.y;
  if (inputRect) {
    const below = windowHeight - inputRect.bottom;
    const above = inputRect.top;
    if (below < MENU_HEIGHT && above > below) y = inputRect.top - MENU_HEIGHT - MENU_GAP;
  } else if (y + MENU_HEIGHT > windowHeight - MENU_MARGIN) {
    y = windowHeight - MENU_MARGIN - MENU_HEIGHT;
  }
  return { x, y };
}
