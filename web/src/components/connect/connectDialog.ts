// What every application dialog is opened with, and the failure text they show.
import type { AppRecord } from '../../api/appLinksApi';
import { errorText } from '../../utils/errors';

export interface ConnectOpenOptions {
  label: string;
  icon: string;
  description: string;
  longDescription: string;
  guideUrl?: string;
  app: AppRecord | null;
  /** The page's reload, called after every change of a connection. */
  onSuccess?: () => void | Promise<void>;
}

/** Between two polls while the WPS browser authorization runs. */
export const WPS_POLL_MS = 2000;

/** How long a copy button of the browser dialog shows its outcome. */
export const COPY_LABEL_MS = 1500;

export type BrowserDialogMode = 'connected' | 'troubleshoot' | 'guide';

/** The error's own text, else the fallback. */
export const failureText = (error: unknown, fallback: string): string => (error === undefined ? '' : errorText(error)) || fallback;

/** The `prompt` a failed call's error body carries, when it is a non-blank text. */
export function promptOf(error: unknown): string {
  const data = error !== null && typeof error === 'object' ? (error as { data?: unknown }).data : undefined;
  const prompt = data !== null && typeof data === 'object' ? (data as { prompt?: unknown }).prompt : undefined;
  return typeof prompt === 'string' && prompt.trim() !== '' ? prompt : '';
}
