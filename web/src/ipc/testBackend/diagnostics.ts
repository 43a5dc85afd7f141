import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { member, type BackendContext, type HandlerTable } from './context';

export function diagnosticsHandlers({ state }: BackendContext): HandlerTable {
  let folder: string | null = null;
  return {
    get_diagnostics_status: () => {
      const status: Record<string, unknown> = { lastRunAbnormal: state.lastRunAbnormal };
      if (state.lastRunStartedAt !== null) status.lastRunStartedAt = state.lastRunStartedAt;
      if (state.startupFailure) status.lastStartupFailure = { ...state.startupFailure };
      return status;
    },
    diagnostics_mark_startup_failure: (body) => {
      const kind = member(body, 'kind');
      const message = member(body, 'message');
      if (typeof kind !== 'string') throw 'invalid args `kind` for command `diagnostics_mark_startup_failure`';
      state.startupFailure = { kind, at: Date.now(), ...(typeof message === 'string' ? { message } : {}) };
      return null;
    },
    diagnostics_clear_startup_failure: () => {
      state.startupFailure = null;
      return null;
    },
    diagnostics_clear_last_run_abnormal: () => {
      state.lastRunAbnormal = false;
      return null;
    },
    // A real file, so uploads read real bytes through the file facility.
    export_diagnostics_tar: () => {
      folder ??= mkdtempSync(join(tmpdir(), 'tarnwick-diagnostics-'));
      const path = join(folder, `ystrel-diagnostics-${state.version}-${Date.now()}-${state.exports.length}.tar`);
      const bytes = new Uint8Array(1536);
      for (let i = 0; i < 512; i++) bytes[i] = (i * 7 + state.exports.length) % 256;
      writeFileSync(path, bytes);
      state.exports.push(path);
      state.startupFailure = null;
      return path;
    },
  };
}
