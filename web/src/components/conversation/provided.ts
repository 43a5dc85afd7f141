// Values the conversation view hands down to turns, parts, tool renderers and
// the workspace panel.
import { computed, inject, type InjectionKey, type Ref } from 'vue';

/** What the bash tool's summary line hands to the workspace panel's terminal. */
export interface BashPreview {
  input: unknown;
  output: unknown;
  error: unknown;
  status: unknown;
  metadata: unknown;
}

/** True while the conversation has no live messages (it is drawn from its history). */
export const isHistorical: InjectionKey<Readonly<Ref<boolean>>> = Symbol('isHistorical');
/** "local", or the remote site's id. */
export const siteType: InjectionKey<Readonly<Ref<string>>> = Symbol('siteType');
/** Shows a bash call in the workspace panel's terminal. */
export const handleBashPreview: InjectionKey<(preview: BashPreview) => void> = Symbol('handleBashPreview');
/** How deep child-conversation panels are nested here; 0 at the top. */
export const remoteAgentDepth: InjectionKey<number> = Symbol('remoteAgentDepth');

export const useIsHistorical = (): Readonly<Ref<boolean>> => inject(isHistorical, computed(() => false), false);
export const useSiteType = (): Readonly<Ref<string>> => inject(siteType, computed(() => 'local'), false);
export const useRemoteAgentDepth = (): number => inject(remoteAgentDepth, 0);
