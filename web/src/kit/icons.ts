// The kit's icons: each name the pages and the kit use is drawn by a glyph of the bundled
// icon set (inline SVG in the current colour), so nothing depends on the system's fonts. An
// unknown name draws nothing but keeps its classes, so page style sheets can still address it.
import {
  ArrowDown,
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  Check,
  CircleCheckFilled,
  CircleCloseFilled,
  Close,
  CopyDocument,
  Delete,
  Document,
  EditPen,
  Folder,
  InfoFilled,
  Link,
  Loading,
  MoreFilled,
  Paperclip,
  Plus,
  Refresh,
  Search,
  TopRight,
  VideoPlay,
  WarningFilled,
} from '@element-plus/icons-vue';
import type { Component } from 'vue';

export const icons: Readonly<Record<string, Component>> = {
  skip: TopRight,
  more: MoreFilled,
  'close-circle-filled': CircleCloseFilled,
  delete: Delete,
  'edit-1': EditPen,
  add: Plus,
  refresh: Refresh,
  'info-circle': InfoFilled,
  copy: CopyDocument,
  link: Link,
  file: Document,
  folder: Folder,
  close: Close,
  start: VideoPlay,
  'chevron-left': ArrowLeft,
  'chevron-right': ArrowRight,
  'chevron-down': ArrowDown,
  'chevron-up': ArrowUp,
  attach: Paperclip,
  search: Search,
  loading: Loading,
  success: CircleCheckFilled,
  'check-circle-filled': CircleCheckFilled,
  error: CircleCloseFilled,
  warning: WarningFilled,
  'warning-filled': WarningFilled,
  info: InfoFilled,
  check: Check,
};

/** The glyph of an icon name, or undefined for a name the kit does not know. */
export function iconOf(name: string | undefined): Component | undefined {
  return name ? icons[name] : undefined;
}
